#include "support/recording_fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "base/device.h"
#include "pager/store_fs.h"

namespace revaro::test {

namespace {

RecordingFs* g = nullptr;
std::map<int32_t, std::string> g_names;

// Counts before comparing, so call numbers start at 1 and 0 can mean disarmed.
bool failing() {
  ++g->calls_;
  return g->fail_at_ != 0 && g->calls_ == g->fail_at_;
}

void note(FsChange::Kind kind, const std::string& path, int64_t offset = 0,
          std::string bytes = {}) {
  g->changes_.push_back(FsChange{kind, path, offset, std::move(bytes)});
}

const STORE_FS& sys() { return SYSTEM_STORE_FS; }

int32_t r_open(const char* path, uint16_t mode, uint16_t permission) {
  if (failing()) return -1;
  // Must be asked before the open, which may itself create the file; asked later, a file made
  // without MODE_TRUNCATE would look old and its creation would go unlogged.
  const bool existed = access(path, F_OK) == 0;
  const int32_t fd = sys().open(path, mode, permission);
  if (fd < 0) return fd;
  g_names[fd] = path;
  if ((mode & MODE_CREATE) != 0 && (!existed || (mode & MODE_TRUNCATE) != 0))
    note(FsChange::kCreate, path);
  return fd;
}

int16_t r_close(int32_t fd) {
  // The descriptor is really closed even when a failure is reported, so an injected failure does
  // not leak it.
  const bool fail = failing();
  g_names.erase(fd);
  const int16_t r = sys().close(fd);
  return fail ? -1 : r;
}

int64_t r_size(int32_t fd) { return failing() ? -1 : sys().size(fd); }

int32_t r_read_at(int32_t fd, void* buffer, uint32_t count, int64_t offset) {
  return failing() ? -1 : sys().read_at(fd, buffer, count, offset);
}

int32_t r_write_at(int32_t fd, const void* buffer, uint32_t count,
                   int64_t offset) {
  if (failing()) return -1;
  const int32_t put = sys().write_at(fd, buffer, count, offset);
  if (put > 0) {
    // Logs only the bytes that were written, so replay() restores no more than a short write put
    // down.
    note(FsChange::kWrite, g_names[fd], offset,
         std::string(static_cast<const char*>(buffer), static_cast<size_t>(put)));
  }
  return put;
}

int16_t r_truncate(int32_t fd, int64_t length) {
  if (failing()) return -1;
  const int16_t r = sys().truncate(fd, length);
  if (r == 0) note(FsChange::kTruncate, g_names[fd], length);
  return r;
}

int16_t r_sync(int32_t fd) {
  // Counted before the failure check, so syncs() includes the syncs that were made to fail.
  ++g->syncs_;
  if (failing()) return -1;
  note(FsChange::kSync, g_names[fd]);
  return 0;  // the recorded order is what a test replays; no need to wait
}

int16_t r_sync_directory(const char* path) {
  ++g->syncs_;
  if (failing()) return -1;
  note(FsChange::kSyncDirectory, path);
  return 0;
}

int16_t r_remove(const char* path) {
  if (failing()) return -1;
  const int16_t r = sys().remove(path);
  if (r == 0) note(FsChange::kRemove, path);
  return r;
}

int16_t r_exists(const char* path) { return failing() ? -1 : sys().exists(path); }

int16_t r_identity(int32_t fd, FILE_ID* id) {
  return failing() ? -1 : sys().identity(fd, id);
}

int16_t r_lock(int32_t fd, int64_t offset, int16_t kind) {
  return failing() ? -1 : sys().lock(fd, offset, kind);
}

int16_t r_lock_taken(int32_t fd, int64_t offset, int16_t kind) {
  return failing() ? -1 : sys().lock_taken(fd, offset, kind);
}

const STORE_FS kRecording = {r_open,     r_close,          r_size,
                             r_read_at,  r_write_at,       r_truncate,
                             r_sync,     r_sync_directory, r_remove,
                             r_exists,   r_identity,       r_lock,
                             r_lock_taken};

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

RecordingFs::RecordingFs() {
  // Set before the table is installed because the slots dereference g; the destructor undoes the
  // two steps in reverse order.
  g = this;
  set_store_fs(&kRecording);
}

RecordingFs::~RecordingFs() {
  set_store_fs(nullptr);
  g = nullptr;
}

void RecordingFs::fail_nth(long n) { fail_at_ = n == 0 ? 0 : calls_ + n; }

void replay(const std::vector<FsChange>& changes, const CrashState& crash,
            const std::string& from_dir, const std::string& to_dir) {
  for (size_t i = 0; i < crash.cut && i < changes.size(); ++i) {
    if (crash.dropped.count(i) != 0) continue;
    const FsChange& c = changes[i];
    // Changes outside from_dir are skipped. With from_dir "/a" and to_dir "/b", a change to "/a/x"
    // is applied to "/b/x".
    if (c.path.compare(0, from_dir.size(), from_dir) != 0) continue;
    const std::string path = to_dir + c.path.substr(from_dir.size());
    switch (c.kind) {
      case FsChange::kCreate:
      case FsChange::kTruncate: {
        // A creation empties the file, while a cut sets it to the recorded length held in
        // c.offset.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) break;
        (void)!::ftruncate(fd, c.kind == FsChange::kCreate ? 0 : c.offset);
        ::close(fd);
        break;
      }
      case FsChange::kWrite: {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) break;  // its creation was lost
        size_t n = c.bytes.size();
        // Only the last change before the cut can be torn: with cut 5 and torn 3, an 8-byte write
        // at index 4 puts down 3 bytes, and earlier writes go in whole.
        if (i + 1 == crash.cut && crash.torn > 0 && crash.torn < n) n = crash.torn;
        (void)!::pwrite(fd, c.bytes.data(), n, c.offset);
        ::close(fd);
        break;
      }
      case FsChange::kRemove:
        std::remove(path.c_str());
        break;
      case FsChange::kSync:
      case FsChange::kSyncDirectory:
        break;
    }
  }
}

std::vector<size_t> unsynced_changes(const std::vector<FsChange>& changes,
                                     size_t cut) {
  std::map<std::string, size_t> file_synced;  // index after the last sync
  std::map<std::string, size_t> dir_synced;
  // Later syncs overwrite earlier ones, so each map ends up with the index of the last sync before
  // cut. For write 0, sync 1 and write 2 on one file with cut 3, file_synced holds 1 and only
  // index 2 is returned.
  for (size_t i = 0; i < cut && i < changes.size(); ++i) {
    if (changes[i].kind == FsChange::kSync) file_synced[changes[i].path] = i;
    if (changes[i].kind == FsChange::kSyncDirectory)
      dir_synced[directory_of(changes[i].path)] = i;
  }
  std::vector<size_t> lost;
  for (size_t i = 0; i < cut && i < changes.size(); ++i) {
    const FsChange& c = changes[i];
    const auto f = file_synced.find(c.path);
    const auto d = dir_synced.find(directory_of(c.path));
    const bool data_open = f == file_synced.end() || f->second < i;
    const bool name_open = d == dir_synced.end() || d->second < i;
    switch (c.kind) {
      case FsChange::kWrite:
      case FsChange::kTruncate:
        if (data_open) lost.push_back(i);
        break;
      case FsChange::kCreate:
        // A creation is kept out of the list only when both its file and its directory were synced
        // after it.
        if (data_open || name_open) lost.push_back(i);
        break;
      case FsChange::kRemove:
        if (name_open) lost.push_back(i);
        break;
      default:
        break;
    }
  }
  return lost;
}

std::vector<CrashState> crash_states_at(const std::vector<FsChange>& changes,
                                        size_t cut, bool durable,
                                        std::mt19937& rng) {
  std::vector<CrashState> crashes = {{cut, 0, {}}};
  if (cut > 0 && changes[cut - 1].kind == FsChange::kWrite &&
      changes[cut - 1].bytes.size() > 1) {
    crashes.push_back({cut, changes[cut - 1].bytes.size() / 2, {}});
  }
  if (durable) {
    const std::vector<size_t> open = unsynced_changes(changes, cut);
    for (int k = 0; k < 3 && !open.empty(); ++k) {
      CrashState c{cut, 0, {}};
      for (size_t i : open) {
        if (rng() % 2 == 0) c.dropped.insert(i);
      }
      crashes.push_back(c);
    }
  }
  return crashes;
}

size_t commit_kept_at(const std::vector<size_t>& commit_ends, size_t cut) {
  size_t commit = 0;
  while (commit + 1 < commit_ends.size() && commit_ends[commit + 1] <= cut)
    ++commit;
  return commit;
}

bool overwrite_in_place(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return written;
}

long replay_every_cut(
    const std::vector<FsChange>& changes, bool durable, const std::string& dir,
    const std::string& path, const std::string& journal,
    const std::string& start,
    const std::function<void(size_t cut, const CrashState& crash)>& judge) {
  std::mt19937 rng(5);
  long states = 0;
  for (size_t cut = 0; cut <= changes.size(); ++cut) {
    for (const CrashState& crash : crash_states_at(changes, cut, durable, rng)) {
      if (!overwrite_in_place(path, start)) return -1;
      std::remove(journal.c_str());
      replay(changes, crash, dir, dir);
      ++states;
      judge(cut, crash);
    }
  }
  return states;
}

}  // namespace revaro::test
