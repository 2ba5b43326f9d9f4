// Random workloads through the compressed device on real files, checked
// byte for byte against an in-memory copy of the logical content; and
// damaged copies of valid files opened, read and closed.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/little_endian.h"
#include "cache/lru.h"
#include "codec/codec.h"
#include "compressed/cf_fixture.h"
#include "support/print_fields.h"
#include "support/test_memory.h"

namespace revaro::test {
namespace {

// Each workload test applies the same writes to a file and to a std::string, then compares reads
// and lengths as it goes, so a difference shows close to the step that caused it. Codec names the
// pack and unpack pair a run uses; cf_configure and lru_configure set state shared by later calls,
// so they come before the file is created. The damage test first builds valid images, then alters
// one per round and checks that classifying and opening agree and that the bytes stay as they
// were. Fixed seeds drive the random choices.
struct Codec {
  const char* name;
  CF_BLOCK_FN compress;
  CF_BLOCK_FN decompress;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const Codec& c, std::ostream* os) {
  test::print_fields(os, "name", c.name);
}

const Codec kCodecs[] = {
    {"raw", never_pack, run_unpack},
    {"runs", run_pack, run_unpack},
    {"codec", block_compress, block_decompress},
};

// Content of a kind picked at random: packable runs, noise, or zeros.
std::string content(std::mt19937& rng, size_t n) {
  switch (rng() % 3) {
    case 0: return std::string(n, static_cast<char>('a' + rng() % 26));
    case 1: return noise(n, static_cast<uint32_t>(rng()));
    default: {
      std::string s = noise(n, static_cast<uint32_t>(rng()));
      // Steps of 1 to 7, four on average, zero about a quarter of the noise, beginning with its
      // first byte.
      for (size_t i = 0; i < n; i += 1 + rng() % 7) s[i] = '\0';
      return s;
    }
  }
}

// The TEST_P body runs once per codec and may call GetParam(); the TEST_F bodies on the same
// fixture run once, have no parameter and must configure a codec themselves.
class CfWorkload : public CfTest,
                   public testing::WithParamInterface<Codec> {};

TEST_P(CfWorkload, MatchesAnInMemoryCopy) {
  const DEVICE_OPS& dev = CF_DEVICE;
  // The layers' handle tables are kept for good; make them exist before
  // counting.
  ASSERT_EQ(dev.close(create(dir_.file("warm.cf"))), 0);
  // So is the codec's work buffer.
  ASSERT_EQ(get_work_buffer(), 0);
  const uint16_t sizes[] = {64, 100, 257, 1000, 4096, 5000};
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const uint16_t size = sizes[rng() % std::size(sizes)];
    cf_configure(size, GetParam().compress, GetParam().decompress);
    const std::string path = dir_.file("w" + std::to_string(seed) + ".cf");
    // Counting starts after the warm-up and before the open, so whatever is still live after the
    // last close was left behind by this seed's handles.
    CountingMemory memory;
    int16_t h = dev.open(path.c_str(), MODE_CREATE_FILE, PERM_CREATE_FILE);
    ASSERT_GE(h, 0);
    std::string copy;
    for (int step = 0; step < 300; ++step) {
      const uint32_t op = rng() % 100;
      if (op < 45) {
        // The offset may lie up to two blocks past the end: with 64-byte blocks and 100 bytes
        // written, at runs from 0 to 228. The longest write, 3 * 5000 + 1 = 15001 bytes, still
        // fits the uint16_t count.
        const size_t at = rng() % (copy.size() + 2 * size + 1);
        const std::string bytes = content(rng, rng() % (3 * size + 2));
        ASSERT_EQ(dev.seek(h, static_cast<int32_t>(at), DEVICE_SEEK_SET),
                  static_cast<int32_t>(at));
        ASSERT_EQ(static_cast<size_t>(dev.write(
                      h, bytes.data(), static_cast<uint16_t>(bytes.size()))),
                  bytes.size());
        // resize fills a gap with zeros, so the device has to read zeros there too. An empty write
        // also counts: at offset 150 of a 100-byte file it makes the copy 150 bytes long, and the
        // length check after the step expects the same of the device.
        if (copy.size() < at + bytes.size()) copy.resize(at + bytes.size());
        copy.replace(at, bytes.size(), bytes);
      } else if (op < 85) {
        const size_t at = rng() % (copy.size() + 1);
        const size_t n = rng() % (2 * size + 1);
        // A read across the end must come back short: 80 bytes asked for at 60 of 100 give 40.
        const size_t expect = std::min(n, copy.size() - at);
        std::string got(n, '\0');
        dev.seek(h, static_cast<int32_t>(at), DEVICE_SEEK_SET);
        ASSERT_EQ(static_cast<size_t>(
                      dev.read(h, got.data(), static_cast<uint16_t>(n))),
                  expect);
        ASSERT_EQ(got.substr(0, expect), copy.substr(at, expect));
      } else if (op < 93) {
        ASSERT_EQ(dev.flush(h), 0);
      } else {
        ASSERT_EQ(dev.close(h), 0);
        ASSERT_EQ(store_check(path), 0);
        // From here only the file carries the content, so later reads prove what the close wrote.
        h = dev.open(path.c_str(), MODE_OPEN_WRITE, 0);
        ASSERT_GE(h, 0);
      }
      // This leaves the position at the end after every step, which is why reads and writes above
      // seek first.
      ASSERT_EQ(dev.seek(h, 0, DEVICE_SEEK_END),
                static_cast<int32_t>(copy.size()));
    }
    ASSERT_EQ(dev.close(h), 0);
    EXPECT_EQ(memory.live(), 0);
    EXPECT_EQ(store_check(path), 0);
    int32_t length = -1;
    EXPECT_EQ(cf_probe(path.c_str(), &length, nullptr), 110);
    EXPECT_EQ(length, static_cast<int32_t>(copy.size()));
    h = dev.open(path.c_str(), MODE_OPEN_READ, 0);
    std::string all;
    char buf[3000];
    // Zero ends the loop; a failed read is a different value and must be caught in the body before
    // it is used as a length.
    for (uint16_t got; (got = dev.read(h, buf, sizeof buf)) != 0;) {
      ASSERT_NE(got, DEVICE_IO_FAILED);
      all.append(buf, got);
    }
    EXPECT_EQ(all, copy);
    EXPECT_EQ(dev.close(h), 0);
  }
  EXPECT_TRUE(reports().empty());
}

// The block cache standing on the compressed device, with cache blocks
// that do not match the file's blocks.
TEST_F(CfWorkload, UnderTheBlockCache) {
  struct Sizes {
    uint16_t cache_block;
    uint16_t file_block;
  };
  // File blocks of 1000 and 333 straddle cache blocks, 1024 over 64 puts sixteen file blocks in
  // one cache block, and the 4096 pair lines up exactly.
  const Sizes sizes[] = {{512, 1000}, {1024, 64}, {4096, 4096}, {128, 333}};
  for (const Sizes& z : sizes) {
    SCOPED_TRACE(z.file_block);
    std::mt19937 rng(z.file_block);
    cf_configure(z.file_block, run_pack, run_unpack);
    lru_configure(z.cache_block, 8, &CF_DEVICE);
    const std::string path = dir_.file("c" + std::to_string(z.file_block));
    int16_t h = lru_open(path.c_str(), MODE_CREATE_FILE, PERM_CREATE_FILE);
    ASSERT_GE(h, 0);
    std::string copy;
    for (int step = 0; step < 400; ++step) {
      const uint32_t op = rng() % 100;
      if (op < 50) {
        const size_t at = rng() % (copy.size() + 3000);
        const std::string bytes = content(rng, rng() % 5000);
        lru_seek(h, static_cast<int32_t>(at), DEVICE_SEEK_SET);
        ASSERT_EQ(static_cast<size_t>(lru_write(
                      h, bytes.data(), static_cast<uint16_t>(bytes.size()))),
                  bytes.size());
        if (copy.size() < at + bytes.size()) copy.resize(at + bytes.size());
        copy.replace(at, bytes.size(), bytes);
      } else if (op < 90) {
        const size_t at = rng() % (copy.size() + 1);
        const size_t n = rng() % 6000;
        const size_t expect = std::min(n, copy.size() - at);
        std::string got(n, '\0');
        lru_seek(h, static_cast<int32_t>(at), DEVICE_SEEK_SET);
        ASSERT_EQ(static_cast<size_t>(
                      lru_read(h, got.data(), static_cast<uint16_t>(n))),
                  expect);
        ASSERT_EQ(got.substr(0, expect), copy.substr(at, expect));
      } else if (op < 95) {
        ASSERT_EQ(lru_flush(h), 0);
      } else {
        // Close has to push down whatever the cache still holds, since store_check looks at the
        // file alone.
        ASSERT_EQ(lru_close(h), 0);
        ASSERT_EQ(store_check(path), 0);
        h = lru_open(path.c_str(), MODE_OPEN_WRITE, 0);
        ASSERT_GE(h, 0);
        ASSERT_EQ(lru_length(h), static_cast<int32_t>(copy.size()));
      }
    }
    ASSERT_EQ(lru_close(h), 0);
    EXPECT_EQ(store_check(path), 0);
    int32_t length = -1;
    EXPECT_EQ(cf_probe(path.c_str(), &length, nullptr), 110);
    EXPECT_EQ(length, static_cast<int32_t>(copy.size()));
  }
  // The cache's device is a global setting, so it is put back on the plain device for whatever
  // uses the cache next.
  lru_configure(512, 8, &PLAIN_DEVICE);
  EXPECT_TRUE(reports().empty());
}

// The codec name becomes the end of the test name, so each entry's name must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, CfWorkload, testing::ValuesIn(kCodecs),
                         [](const auto& info) { return info.param.name; });

// Reads everything an open handle gives, in pieces.
void read_through(int16_t h) {
  char buf[700];
  // The bound ends the walk even when a damaged file claims a huge length: at most 200 pieces of
  // 700 bytes are read.
  for (int i = 0; i < 200; ++i) {
    const uint16_t got = cf_read(h, buf, sizeof buf);
    if (got == 0 || got == DEVICE_IO_FAILED) {
      // Skip past a block that cannot be read.
      if (cf_seek(h, 997, DEVICE_SEEK_CUR) < 0) return;
      // At the real end of the content the skip lands 997 bytes past the length, and the walk
      // stops here.
      if (cf_tell(h) > cf_logical_length(h)) return;
    }
  }
}

TEST_F(CfWorkload, DamagedFilesFailCleanlyAndStayUnchanged) {
  // A few valid files: packed and raw blocks, odd block sizes, a header
  // record that is not the first.
  std::vector<std::string> valid;
  const uint16_t sizes[] = {64, 300, 1000};
  for (uint16_t size : sizes) {
    cf_configure(size, run_pack, run_unpack);
    const std::string path = dir_.file("v" + std::to_string(size));
    const int16_t h = create(path);
    std::mt19937 rng(size);
    for (int i = 0; i < 8; ++i) {
      put(h, static_cast<int32_t>(rng() % (4 * size)),
          content(rng, rng() % (2 * size)));
      if (i == 3) cf_flush(h);
    }
    ASSERT_EQ(cf_close(h), 0);
    valid.push_back(read_file(path));
  }
  cf_configure(CF_DEFAULT_BLOCK_SIZE, run_pack, run_unpack);
  std::mt19937 rng(99);
  const std::string path = dir_.file("damaged");
  for (int round = 0; round < 600; ++round) {
    std::string bytes = valid[rng() % valid.size()];
    if (rng() % 4 == 0) {
      // The new length runs from 1 to the full size, so the file is never empty and may even stay
      // whole.
      bytes.resize(1 + rng() % bytes.size());
    } else {
      for (int flips = 1 + rng() % 4; flips > 0; --flips) {
        // Two flips can hit the same bit and cancel out, so a round may leave a valid file; the
        // checks below therefore ask for agreement, not for failure.
        bytes[rng() % bytes.size()] ^= static_cast<char>(1 << rng() % 8);
      }
    }
    ASSERT_TRUE(write_file(path, bytes));
    const int16_t kind = cf_classify(path.c_str(), nullptr, nullptr);
    EXPECT_GE(kind, CF_PROBE_DAMAGED);
    EXPECT_NE(kind, -1);
    int16_t h = open_ro(path);
    // A positive kind must mean that a read-only open succeeds, and any other kind that it is
    // refused.
    EXPECT_EQ(h >= 0, kind > 0) << round;
    if (h >= 0) {
      read_through(h);
      cf_close(h);
    }
    // With write access, as for a file the probe accepted: reading and
    // closing leaves it as it was (unless it had no header record at all
    // and became a new, empty compressed file).
    const bool headerless =
        bytes.size() >= 4 &&
        load_le32(reinterpret_cast<const uint8_t*>(bytes.data())) == 0;
    h = open_rw(path);
    if (h >= 0) {
      read_through(h);
      cf_close(h);
    }
    // This is checked after a refused open as well, which must not touch the file either.
    if (!headerless) {
      ASSERT_EQ(read_file(path), bytes) << round;
    }
    // Slot 0 must be free again after each round; a failed open that kept its slot would show up
    // here.
    EXPECT_EQ(cf_file(0), nullptr);
  }
}

}  // namespace
}  // namespace revaro::test
