#include "handle_use.h"

namespace revaro::mount {

Handle* HandleUse::free_reader(const OpenFiles& files, OpenFile& file) {
  for (int i = 0; i < file.count.load(std::memory_order_acquire); ++i) {
    if (file.handles[i].use.try_lock()) return &file.handles[i];
  }
  std::lock_guard<std::mutex> growing(file.growing);
  const int count = file.count.load(std::memory_order_acquire);
  if (count == 0 || count >= OpenFile::HANDLES_MAX) return nullptr;
  Handle& added = file.handles[count];
  // Another read-only handle of a file already open: nothing of a journal
  // is left to roll back, so the directory is not touched.
  if (files.open_handle(file.path, false, &added.id) != ZKW_OK) {
    added.id = -1;
    return nullptr;
  }
  added.use.lock();
  file.count.store(count + 1, std::memory_order_release);
  return &added;
}

HandleUse::HandleUse(const OpenFiles& files, OpenFile& file, bool reading)
    : file_lock_(file.lock) {
  if (reading && !file.writable && file.count.load() > 0) handle_ = free_reader(files, file);
  if (handle_ != nullptr) {
    use_ = std::unique_lock<std::mutex>(handle_->use, std::adopt_lock);
    return;
  }
  // The writer, or every read-only handle busy: wait for one in turn.
  const int count = file.count.load(std::memory_order_acquire);
  const unsigned pick = reading && !file.writable && count > 1 ? file.turn++ % count : 0;
  handle_ = &file.handles[pick];
  use_ = std::unique_lock<std::mutex>(handle_->use);
}

}  // namespace revaro::mount
