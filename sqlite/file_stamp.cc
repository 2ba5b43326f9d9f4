#include "file_stamp.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace revaro::sqlite {

namespace {

// How much older than the moment it is seen a change time must be to tell
// every later write apart: far more than a clock tick.
constexpr time_t kSettledSeconds = 1;

// How long a checkpoint waits for the file's clock to move on, when it may
// only set the present.
constexpr long kClockTickNanoseconds = 1000000;

// Where an SQLite database header keeps its change counter, page count and
// free-list fields, which a commit rewrites.
constexpr off_t kCounterOffset = 24;
constexpr size_t kCounterBytes = 16;

// The compressed file's layout (docs/format.md): the client word and the
// store header, the header record, block map entries, and the distance of a
// file offset from the store position that names it.
constexpr size_t kStoreHeaderBytes = 16;
constexpr size_t kHeaderRecordBytes = 16;
constexpr size_t kMapEntryBytes = 6;
constexpr uint32_t kPositionBias = 4;
constexpr uint32_t kLargestBlock = 64512;

uint32_t word_at(const std::byte* bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<uint8_t>(bytes[i]);
  }
  return value;
}

// Appends count bytes of the file at offset to out; false when the file
// holds fewer.
bool append(int fd, off_t offset, size_t count, std::vector<std::byte>* out) {
  const size_t at = out->size();
  out->resize(at + count);
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, out->data() + at + done, count - done,
                              offset + static_cast<off_t>(done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// The second format's header: its magic, and its length. Every commit that
// changes a byte of content changes the sums that lead from the header's
// seal down to the block, so the header alone is the file's mark.
constexpr char kWideMagic[] = "ZKW0200";
constexpr size_t kWideHeaderBytes = 128;

// The marks of a compressed file; false when its layout cannot be followed
// (the caller then counts the file as changed).
bool compressed_marks(int fd, off_t size, std::vector<std::byte>* out) {
  if (size >= static_cast<off_t>(kWideHeaderBytes)) {
    if (!append(fd, 0, kWideHeaderBytes, out)) return false;
    if (std::equal(kWideMagic, kWideMagic + sizeof kWideMagic,
                   reinterpret_cast<const char*>(out->data()))) {
      return true;
    }
    out->clear();
  }
  // The store header, and the header record where it usually lies, just
  // past it, in one read.
  const size_t head = static_cast<size_t>(std::min<off_t>(
      size, kStoreHeaderBytes + kPositionBias + kHeaderRecordBytes));
  if (head < kStoreHeaderBytes || !append(fd, 0, head, out)) return false;
  const uint32_t header = word_at(out->data());
  const uint32_t store_end = word_at(out->data() + 4) >> 2;
  if (header == 0) return true;
  size_t record_at = header + kPositionBias;
  if (record_at + kHeaderRecordBytes > head) {
    record_at = out->size();
    if (!append(fd, off_t{header} + kPositionBias, kHeaderRecordBytes, out)) {
      return false;
    }
  }
  const std::byte* record = out->data() + record_at;
  const uint32_t blocks = static_cast<uint32_t>(record[14]) |
                          static_cast<uint32_t>(record[15]) << 8;
  const off_t map = off_t{store_end} + kPositionBias;
  const off_t map_bytes = off_t{blocks} * kMapEntryBytes;
  if (blocks == 0) return true;
  if (map + map_bytes > size) return false;
  const size_t first = out->size();
  if (!append(fd, map, static_cast<size_t>(map_bytes), out)) return false;
  const uint32_t position = word_at(out->data() + first);
  const uint32_t stored = static_cast<uint32_t>((*out)[first + 4]) |
                          static_cast<uint32_t>((*out)[first + 5]) << 8;
  if (position == 0) return true;
  if (stored > kLargestBlock) return false;
  return append(fd, off_t{position} + kPositionBias, stored, out);
}

bool read_marks(int fd, Marks marks, off_t size, std::vector<std::byte>* out) {
  out->clear();
  switch (marks) {
    case Marks::kNone:
      return false;
    case Marks::kPlain:
      // A file shorter than a header has no marks to go by.
      return append(fd, kCounterOffset, kCounterBytes, out);
    case Marks::kCompressed:
      return compressed_marks(fd, size, out);
    case Marks::kCheckpointed:
      return false;
  }
  return false;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// a + 1 ns.
timespec after(timespec a) {
  if (++a.tv_nsec == 1000000000) {
    a.tv_nsec = 0;
    ++a.tv_sec;
  }
  return a;
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

int stamp_checkpoint(int fd, const timespec& before) {
  struct stat seen {};
  timespec now{};
  if (fstat(fd, &seen) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return errno;
  }
  timespec stamp = now;
  for (const timespec& past : {before, seen.st_mtim}) {
    if (!later(stamp, past)) stamp = after(past);
  }
  const timespec times[2] = {{0, UTIME_OMIT}, stamp};
  if (futimens(fd, times) == 0) return 0;
  if (errno != EPERM) return errno;
  // Only the file's owner may choose the time; a writer may set the
  // present, which must then have moved past the time before.
  const timespec present[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  for (;;) {
    if (futimens(fd, present) != 0 || fstat(fd, &seen) != 0) return errno;
    if (later(seen.st_mtim, before)) return 0;
    const timespec tick{0, kClockTickNanoseconds};
    nanosleep(&tick, nullptr);
  }
}

bool FileStamp::still(int fd, Marks marks, const std::string& journal) {
  struct stat now_seen {};
  timespec now{};
  if (fstat(fd, &now_seen) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) {
    known_ = false;
    return false;
  }
  const bool same_file = known_ && now_seen.st_dev == device_ &&
                         now_seen.st_ino == inode_ &&
                         now_seen.st_size == size_;
  const bool same_change = same_file && same_time(now_seen.st_ctim, changed_);
  // A settled change time proves the file untouched, and with it the marks
  // read before.
  if (same_change && settled_ && marks == marks_) return true;
  // The mark of the last checkpoint, with none cut short since.
  struct stat journal_seen {};
  const bool same_checkpoint =
      marks == Marks::kCheckpointed && marks_ == marks && same_file &&
      same_time(now_seen.st_mtim, modified_) && !journal.empty() &&
      stat(journal.c_str(), &journal_seen) != 0 && errno == ENOENT;
  known_ = true;
  device_ = now_seen.st_dev;
  inode_ = now_seen.st_ino;
  size_ = now_seen.st_size;
  changed_ = now_seen.st_ctim;
  modified_ = now_seen.st_mtim;
  settled_ = changed_.tv_sec + kSettledSeconds < now.tv_sec;
  const bool readable = marks == Marks::kCheckpointed ||
                        read_marks(fd, marks, now_seen.st_size, &reading_);
  const bool same_marks = same_checkpoint ||
                          (same_file && readable && marks == marks_ &&
                           marks != Marks::kCheckpointed &&
                           reading_ == seen_marks_);
  marks_ = readable ? marks : Marks::kNone;
  seen_marks_.swap(reading_);
  // Otherwise only the marks can tell: a change time seen unsettled may
  // hide a later write in the same tick, and a new one may be a mere touch.
  return same_marks;
}

}  // namespace revaro::sqlite
