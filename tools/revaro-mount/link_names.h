// The names the kernel has asked about of files with several links. The
// kernel knows each name as a file of its own and keeps its status for a
// while; when a link comes or goes, the statuses of the file's other names
// are stale and the kernel is told to ask again.
#ifndef REVARO_MOUNT_LINK_NAMES_H
#define REVARO_MOUNT_LINK_NAMES_H

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace revaro::mount {

class LinkNames {
 public:
  // Names remembered at most; the table starts afresh beyond that.
  static constexpr size_t CAPACITY = 10000;

  // Notes path (under the mount) as a name of the file (device, inode).
  void note(dev_t device, ino_t inode, const std::string& path);

  // The names noted of the file, forgotten from now on.
  std::vector<std::string> take(dev_t device, ino_t inode);

 private:
  std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> names_;
  size_t count_ = 0;
};

}  // namespace revaro::mount

#endif
