// Files of many blocks with block checksums, through the exported
// functions: for each block size and block count, a new file is written
// sequentially in whole-block writes (repeated text, or zeros as from a
// sparse file), closed, read back whole, checked with revaro_check and
// compacted with revaro_compact, the calls the tool's check and compact
// make; the seconds of each step are printed. The counts are the one just
// past the checksum record's old 128 KiB limit and the most a file can have
// (65535 blocks, or as many as 2^31 - 1 bytes need with the largest
// blocks).
//
//   many_blocks_bench [DIR]   (DIR: where the files go, default /tmp)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "revaro/revaro.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t MOST_BLOCKS = 65535;
constexpr int32_t PAST_OLD_LIMIT = 26216;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The logical length of blocks blocks of block_size bytes, at most 2^31 - 1.
int64_t length_of(int32_t blocks, int32_t block_size) {
  return std::min<int64_t>(static_cast<int64_t>(blocks) * block_size, INT32_MAX);
}

// A block of content: zeros, or a line of text over and over.
std::string block_of(bool text, int32_t block_size) {
  if (!text) return std::string(static_cast<size_t>(block_size), '\0');
  const std::string line = "the quick brown fox jumps over the lazy dog 0123456789\n";
  std::string block;
  while (block.size() < static_cast<size_t>(block_size)) block += line;
  block.resize(static_cast<size_t>(block_size));
  return block;
}

struct Times {
  double write = 0, close = 0, read = 0, check = 0, compact = 0;
  bool ok = false;
};

Times run(const std::string& path, bool text, int32_t block_size, int32_t blocks) {
  Times t;
  const int64_t length = length_of(blocks, block_size);
  const std::string block = block_of(text, block_size);
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = ZKW_FLAG_CREATE | ZKW_FLAG_CHECKSUMS;
  o.file_block_size = block_size;
  int16_t h = -1;
  if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) return t;
  Clock::time_point start = Clock::now();
  for (int64_t at = 0; at < length; at += block_size) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(block_size, length - at));
    int32_t done = 0;
    if (ZKW_WRITE(h, block.data(), n, &done) != ZKW_OK || done != n) {
      std::printf("  write failed at %lld\n", static_cast<long long>(at));
      ZKW_CLOSE(h);
      return t;
    }
  }
  t.write = seconds_since(start);
  start = Clock::now();
  const ZKW_STATUS closed = ZKW_CLOSE(h);
  t.close = seconds_since(start);
  if (closed != ZKW_OK) {
    std::printf("  close failed with %d\n", closed);
    return t;
  }

  start = Clock::now();
  if (ZKW_OPEN(&h, path.c_str(), 0, ZKW_COMPRESSED, 1024, 16384) != ZKW_OK) return t;
  std::vector<char> buffer(65534);
  int64_t got = 0;
  bool same = true;
  for (;;) {
    int32_t done = 0;
    if (ZKW_READ(h, buffer.data(), static_cast<int32_t>(buffer.size()), &done) != ZKW_OK) {
      same = false;
      break;
    }
    if (done == 0) break;
    // Every block holds the same bytes: a piece at offset got starts at
    // got % block_size within one.
    const auto within = static_cast<size_t>(got % block_size);
    const size_t first = std::min<size_t>(static_cast<size_t>(done), block.size() - within);
    same = same && block.compare(within, first, buffer.data(), first) == 0;
    got += done;
  }
  ZKW_CLOSE(h);
  t.read = seconds_since(start);
  if (!same || got != length) {
    std::printf("  read back wrong\n");
    return t;
  }

  start = Clock::now();
  const ZKW_STATUS checked = revaro_check(path.c_str(), 0, nullptr, nullptr);
  t.check = seconds_since(start);
  start = Clock::now();
  const ZKW_STATUS compacted = revaro_compact(path.c_str(), 0, nullptr);
  t.compact = seconds_since(start);
  if (checked != ZKW_OK || compacted != ZKW_OK) {
    std::printf("  check gave %d, compact %d\n", checked, compacted);
    return t;
  }
  t.ok = true;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const std::string path = dir + "/many_blocks_bench." + std::to_string(getpid());
  std::printf("%-7s %6s %6s %10s %8s %8s %8s %8s %8s\n", "content", "block", "blocks",
              "MiB", "write s", "close s", "read s", "check s", "compact s");
  for (const bool text : {false, true}) {
    for (const int32_t block_size : {4096, 16384, 64512}) {
      const int32_t most = static_cast<int32_t>(
          (length_of(MOST_BLOCKS, block_size) + block_size - 1) / block_size);
      for (const int32_t blocks : {PAST_OLD_LIMIT, most}) {
        const Times t = run(path, text, block_size, blocks);
        std::printf("%-7s %6d %6d %10.1f %8.2f %8.2f %8.2f %8.2f %8.2f%s\n",
                    text ? "text" : "zeros", block_size, blocks,
                    static_cast<double>(length_of(blocks, block_size)) / (1 << 20),
                    t.write, t.close, t.read, t.check, t.compact, t.ok ? "" : "  FAILED");
        std::fflush(stdout);
        unlink(path.c_str());
      }
    }
  }
  return 0;
}
