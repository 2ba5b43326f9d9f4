/*
 * Keeps a list of distinct paths per device and inode, with count_ equal to the paths in all lists
 * together.
 */
#include "link_names.h"

#include <algorithm>

namespace revaro::mount {

void LinkNames::note(dev_t device, ino_t inode, const std::string& path) {
  std::vector<std::string>& names = names_[{device, inode}];
  if (std::find(names.begin(), names.end(), path) != names.end()) return;
  if (count_ >= CAPACITY) {
    names_.clear();
    count_ = 0;
    // Looked up anew because clear() destroyed the list that names refers to.
    names_[{device, inode}].push_back(path);
  } else {
    names.push_back(path);
  }
  ++count_;
}

std::vector<std::string> LinkNames::take(dev_t device, ino_t inode) {
  auto it = names_.find({device, inode});
  if (it == names_.end()) return {};
  std::vector<std::string> names = std::move(it->second);
  names_.erase(it);
  count_ -= names.size();
  return names;
}

}  // namespace revaro::mount
