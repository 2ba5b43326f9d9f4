#include "leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "library_lock.h"
#include "messages.h"
#include "revaro/revaro.h"

namespace revaro::cli {
namespace {

// What the library's temporary name adds at the cut: "." and 3 digits.
constexpr size_t SUFFIX_DIGITS = 3;
constexpr size_t SUFFIX_LENGTH = 1 + SUFFIX_DIGITS;
// The permissions the library reserves the name with.
constexpr mode_t RESERVED_PERMISSIONS = 0600;

// The journal's header, as the library's file format describes it.
constexpr char JOURNAL_MAGIC[] = "rvjourn1";
constexpr size_t JOURNAL_HEADER = 40;
constexpr size_t JOURNAL_SUMMED = 36;
constexpr size_t JOURNAL_DEVICE_AT = 8;
constexpr size_t JOURNAL_INODE_AT = 16;
constexpr size_t JOURNAL_LENGTH_AT = 24;
constexpr size_t JOURNAL_SUM_AT = 36;
// The byte a live handle holds its journal's lock on.
constexpr off_t JOURNAL_LOCK_BYTE = 0x80000000;
constexpr uint64_t SUM_FACTOR = 0x9E3779B97F4A7C15ull;

uint64_t le_bytes(const unsigned char* at, size_t count) {
  uint64_t value = 0;
  for (size_t i = count; i > 0; --i) value = value << 8 | at[i - 1];
  return value;
}

uint64_t mix(uint64_t h, uint64_t w) {
  const uint64_t g = (h ^ w) * SUM_FACTOR;
  return g ^ (g >> 29);
}

// The journal's checksum of count bytes with seed, as its format gives it.
uint32_t journal_sum(uint32_t seed, const unsigned char* bytes, size_t count) {
  uint64_t lane[4];
  for (uint64_t k = 0; k < 4; ++k) lane[k] = ((seed + 1 + k) * SUM_FACTOR) ^ count;
  size_t i = 0;
  for (; i + 32 <= count; i += 32)
    for (size_t k = 0; k < 4; ++k) lane[k] = mix(lane[k], le_bytes(bytes + i + 8 * k, 8));
  uint64_t h = lane[0];
  for (size_t k = 1; k < 4; ++k) h = mix(h, lane[k]);
  for (; i + 8 <= count; i += 8) h = mix(h, le_bytes(bytes + i, 8));
  for (; i < count; ++i) h = mix(h, bytes[i]);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// Where the library cuts a name for its temporary suffix: at the last dot,
// else at the end.
std::string cut_of(const std::string& base) {
  const size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// The cut a temporary name was made from, or false for another name.
bool temporary_cut(const std::string& name, std::string* cut) {
  if (name.size() < SUFFIX_LENGTH) return false;
  const size_t at = name.size() - SUFFIX_LENGTH;
  if (name[at] != '.') return false;
  for (size_t i = at + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  *cut = name.substr(0, at);
  return true;
}

// A directory's temporary names by cut, and the cuts of its other names.
struct Listing {
  std::map<std::string, std::vector<std::string>> temporary;
  std::set<std::string> sources;
};

// The temporary names of each directory, by cut, read once per run.
Listing* listing_of(int dir_fd) {
  static std::mutex mutex;
  static std::map<std::pair<dev_t, ino_t>, Listing> listings;
  struct stat dir;
  if (fstat(dir_fd, &dir) != 0) return nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  const auto key = std::make_pair(dir.st_dev, dir.st_ino);
  if (auto found = listings.find(key); found != listings.end()) return &found->second;
  Listing& listing = listings[key];
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = fd >= 0 ? fdopendir(fd) : nullptr;
  if (stream == nullptr) {
    if (fd >= 0) close(fd);
    return &listing;
  }
  while (const dirent* entry = readdir(stream)) {
    std::string cut;
    if (temporary_cut(entry->d_name, &cut))
      listing.temporary[cut].push_back(entry->d_name);
    else
      listing.sources.insert(cut_of(entry->d_name));
  }
  closedir(stream);
  return &listing;
}

// Whether a live handle holds the file's journal lock.
bool held(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = JOURNAL_LOCK_BYTE;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

// Whether the journal beside the file carries a valid header naming it
// with a committed length of 0.
bool journal_empties(int journal, const struct stat& file) {
  unsigned char header[JOURNAL_HEADER];
  if (pread(journal, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
    return false;
  return std::memcmp(header, JOURNAL_MAGIC, sizeof JOURNAL_MAGIC - 1) == 0 &&
         le_bytes(header + JOURNAL_SUM_AT, 4) == journal_sum(0, header, JOURNAL_SUMMED) &&
         le_bytes(header + JOURNAL_DEVICE_AT, 8) == static_cast<uint64_t>(file.st_dev) &&
         le_bytes(header + JOURNAL_INODE_AT, 8) == static_cast<uint64_t>(file.st_ino) &&
         le_bytes(header + JOURNAL_LENGTH_AT, 8) == 0;
}

// The proof of the header comment for the file name in dir_fd; *journal
// tells whether it has a journal to remove with it.
bool proven(int dir_fd, const std::string& name, bool* journal) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_nlink != 1 || st.st_uid != geteuid() ||
      (st.st_mode & 07777) != RESERVED_PERMISSIONS)
    return false;
  const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  const bool same = fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev &&
                    opened.st_ino == st.st_ino;
  const bool live = !same || held(fd);
  close(fd);
  if (live) return false;
  const std::string journal_name = name + REVARO_JOURNAL_SUFFIX;
  const int journal_fd =
      openat(dir_fd, journal_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  *journal = journal_fd >= 0;
  if (journal_fd < 0) return errno == ENOENT && st.st_size == 0;
  const bool empties = journal_empties(journal_fd, st);
  close(journal_fd);
  return empties;
}

std::vector<std::string> proven_leftovers(const LibPath& path,
                                          std::vector<bool>* journals) {
  std::vector<std::string> found;
  const Listing* listing = listing_of(path.dir_fd());
  if (listing == nullptr) return found;
  const auto names = listing->temporary.find(cut_of(path.base()));
  if (names == listing->temporary.end()) return found;
  for (const std::string& name : names->second) {
    bool journal = false;
    if (name == path.base() || !proven(path.dir_fd(), name, &journal)) continue;
    found.push_back(name);
    if (journals != nullptr) journals->push_back(journal);
  }
  return found;
}

}  // namespace

std::vector<std::string> own_leftovers(const LibPath& path) {
  return proven_leftovers(path, nullptr);
}

void set_aside_leftovers(std::vector<std::string>* files, bool quiet) {
  std::vector<std::string> kept;
  for (const std::string& name : *files) {
    const size_t slash = name.rfind('/');
    std::string cut;
    LibPath path;
    std::string error;
    bool journal = false;
    if (temporary_cut(name.substr(slash == std::string::npos ? 0 : slash + 1), &cut) &&
        path.resolve(name, PATH_MAX - 1, &error)) {
      const Listing* listing = listing_of(path.dir_fd());
      if (listing != nullptr && listing->sources.count(cut) != 0 &&
          proven(path.dir_fd(), path.base(), &journal)) {
        say_note(quiet, name, "left over from an interrupted conversion of a file beside "
                              "it; not packed (that file's conversion removes it)");
        continue;
      }
    }
    kept.push_back(name);
  }
  *files = std::move(kept);
}

void remove_leftovers(const LibPath& path, bool quiet) {
  // No copy of this process runs meanwhile: each holds the lock throughout.
  LibraryLock lock(library_mutex());
  std::vector<bool> journals;
  const std::vector<std::string> names = proven_leftovers(path, &journals);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string shown = leftover_shown(path, names[i]);
    if (unlinkat(path.dir_fd(), names[i].c_str(), 0) != 0) {
      say_error(shown, std::string("left over from an interrupted conversion, but "
                                   "cannot be removed: ") + std::strerror(errno));
      continue;
    }
    if (journals[i]) {
      const std::string journal = names[i] + REVARO_JOURNAL_SUFFIX;
      unlinkat(path.dir_fd(), journal.c_str(), 0);
    }
    say_note(quiet, shown, "removed: left over from an interrupted conversion of " +
                               path.shown());
  }
}

std::string leftover_shown(const LibPath& path, const std::string& name) {
  const std::string& shown = path.shown();
  const std::string& base = path.base();
  if (shown.size() < base.size() || shown.compare(shown.size() - base.size(), base.size(), base) != 0)
    return name;
  return shown.substr(0, shown.size() - base.size()) + name;
}

}  // namespace revaro::cli
