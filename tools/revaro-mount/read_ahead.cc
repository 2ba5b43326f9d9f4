#include "read_ahead.h"

#include <fstream>
#include <sstream>

namespace revaro::mount {

namespace {

// The device ("major:minor") of the mount at mount_point as the process's
// table of mounts names it, or "": looked up there, since asking the mount
// itself from inside one of its own requests would wait for itself.
std::string mount_device(const std::string& mount_point) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  std::string found;
  while (std::getline(table, line)) {
    // id, parent id, major:minor, root, mount point, ... ; spaces in the
    // mount point are written as \040, so a name with one never matches.
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point && point == mount_point) {
      found = device;  // the last one mounted there is the one seen
    }
  }
  return found;
}

}  // namespace

void raise_read_ahead(const std::string& mount_point) {
  const std::string device = mount_device(mount_point);
  if (device.empty()) return;
  const std::string setting = "/sys/class/bdi/" + device + "/read_ahead_kb";
  int current = 0;
  {
    std::ifstream in(setting);
    if (!(in >> current) || current >= READ_AHEAD_KB) return;
  }
  std::ofstream out(setting);
  out << READ_AHEAD_KB << '\n';
}

}  // namespace revaro::mount
