// Block checksums in the compressed layer: the on-disk form as an outside
// reader finds it, a damaged block refused, and files changed by a writer
// that does not keep checksums read as before with the checksums stale.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/crc32c.h"
#include "compressed/cf_fixture.h"
#include "compressed/cf_sums_format.h"
#include "records/hf.h"
#include "records/hf_layout.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               static_cast<uint8_t>(b[at + 1]) << 8);
}

// What a reader following the documented layout finds in a file.
struct Layout {
  uint32_t header_at = 0;      // file offset of the header record
  uint32_t header_length = 0;  // its record length
  uint16_t count = 0;
  uint32_t map_at = 0;
  bool trailer = false;
  uint32_t sums_at = 0;  // file offset of the checksum record
  uint32_t seal = 0;
};

Layout parse(const std::string& b) {
  Layout l;
  const uint32_t record = le32(b, 0);
  l.header_at = record + 4;
  l.header_length = (le32(b, record) >> 2) - 4;
  l.count = le16(b, l.header_at + 14);
  l.map_at = (le32(b, 4) >> 2) + 4;
  if (l.header_length >= 28 &&
      std::memcmp(b.data() + l.header_at + 16, CF_SUMS_MAGIC, 4) == 0) {
    l.trailer = true;
    l.sums_at = le32(b, l.header_at + 20) + 4;
    l.seal = le32(b, l.header_at + 24);
  }
  return l;
}

class CfSumsTest : public CfTest {
 protected:
  void SetUp() override {
    CfTest::SetUp();
    cf_configure(512, nullptr, nullptr);  // the block size alone
    cf_set_checksums(true);
  }
  void TearDown() override {
    cf_set_checksums(false);
    cf_set_checksums_known(true);
    CfTest::TearDown();
  }

  // A file of packed and raw blocks: content, written and closed.
  std::string make(const std::string& path) {
    std::string content = std::string(1500, 'a') + noise(1300, 3) +
                          std::string(700, 'b') + noise(600, 9);
    const int16_t h = create(path);
    EXPECT_GE(h, 0);
    EXPECT_EQ(put(h, 0, content), content.size());
    EXPECT_EQ(cf_close(h), 0);
    return content;
  }

  // The whole content through a new handle; empty after a failed read.
  std::string read_back(const std::string& path, int32_t length) {
    const int16_t h = open_ro(path);
    EXPECT_GE(h, 0);
    const std::string got = get(h, 0, static_cast<uint16_t>(length));
    EXPECT_EQ(cf_close(h), 0);
    return got;
  }

  uint8_t state_of(const std::string& path) {
    const int16_t h = open_ro(path);
    EXPECT_GE(h, 0);
    const uint8_t s = cf_sums_state(h);
    cf_close(h);
    return s;
  }
};

TEST_F(CfSumsTest, OnDiskFormAsDocumented) {
  const std::string path = dir_.file("f");
  make(path);
  const std::string b = read_file(path);
  const Layout l = parse(b);
  ASSERT_TRUE(l.trailer);
  EXPECT_EQ(l.header_length, 28u);
  ASSERT_EQ(l.count, 9);
  // The seal: header, the trailer's magic and position, map, sums.
  uint32_t seal = crc32c_table(0, b.data() + l.header_at, 24);
  seal = crc32c_table(seal, b.data() + l.map_at, l.count * 6u);
  seal = crc32c_table(seal, b.data() + l.sums_at, l.count * 4u);
  EXPECT_EQ(seal, l.seal);
  // One sum per block, of its stored bytes.
  int raw = 0;
  for (uint32_t n = 0; n < l.count; ++n) {
    const uint32_t record = le32(b, l.map_at + 6 * n);
    const uint16_t stored = le16(b, l.map_at + 6 * n + 4);
    raw += stored == 512;
    EXPECT_EQ(le32(b, l.sums_at + 4 * n),
              crc32c_table(0, b.data() + record + 4, stored))
        << n;
  }
  EXPECT_GT(raw, 0);
  EXPECT_LT(raw, 9);
  EXPECT_EQ(store_check(path), 0);
}

TEST_F(CfSumsTest, OffByDefaultTheHeaderRecordStaysSixteenBytes) {
  cf_set_checksums(false);
  const std::string path = dir_.file("f");
  make(path);
  const Layout l = parse(read_file(path));
  EXPECT_EQ(l.header_length, 16u);
  EXPECT_FALSE(l.trailer);
  EXPECT_EQ(state_of(path), CF_SUMS_NONE);
}

TEST_F(CfSumsTest, DamagedBlockIsRefusedAndReported) {
  const std::string path = dir_.file("f");
  const std::string content = make(path);
  std::string b = read_file(path);
  const Layout l = parse(b);
  // One byte of a packed block (block 0) and one of a raw block.
  for (uint32_t n : {0u, 4u}) {
    const uint32_t record = le32(b, l.map_at + 6 * n);
    std::string damaged = b;
    damaged[record + 4 + 1] ^= 0x10;
    ASSERT_TRUE(write_file(path, damaged));
    EXPECT_EQ(state_of(path), CF_SUMS_VALID);
    const int16_t h = open_ro(path);
    ASSERT_GE(h, 0);
    reports().clear();
    EXPECT_EQ(get(h, static_cast<int32_t>(n * 512), 10), "") << n;
    EXPECT_EQ(reports(), (std::vector<Seen>{cf(9, 459)}));
    // The other blocks still read.
    const int32_t other = n == 0 ? 2000 : 100;
    EXPECT_EQ(get(h, other, 50), content.substr(other, 50));
    EXPECT_EQ(cf_close(h), 0);
  }
}

TEST_F(CfSumsTest, WriterThatIgnoresThemLeavesThemStale) {
  const std::string path = dir_.file("f");
  std::string content = make(path);
  // Without knowing checksums: a packed block changes length, a block is
  // added, the header changes; the trailer is left as it was.
  cf_set_checksums_known(false);
  int16_t h = open_rw(path);
  ASSERT_GE(h, 0);
  const std::string edit = std::string(40, 'z') + noise(30, 5);
  content.replace(100, edit.size(), edit);
  content += std::string(600, 'c');
  EXPECT_EQ(put(h, 100, edit), edit.size());
  EXPECT_EQ(put(h, 4100, std::string(600, 'c')), 600);
  EXPECT_EQ(cf_close(h), 0);
  EXPECT_TRUE(parse(read_file(path)).trailer);
  cf_set_checksums_known(true);

  EXPECT_EQ(state_of(path), CF_SUMS_STALE);
  reports().clear();
  const auto length = static_cast<int32_t>(content.size());
  EXPECT_EQ(read_back(path, length), content);
  EXPECT_TRUE(reports().empty());

  // A writer that knows them keeps a stale file stale and readable.
  h = open_rw(path);
  ASSERT_GE(h, 0);
  EXPECT_EQ(put(h, 3000, std::string(20, 'q')), 20);
  content.replace(3000, 20, std::string(20, 'q'));
  EXPECT_EQ(cf_close(h), 0);
  EXPECT_EQ(state_of(path), CF_SUMS_STALE);
  EXPECT_EQ(read_back(path, length), content);
  EXPECT_EQ(store_check(path), 0);
}

TEST_F(CfSumsTest, KeptAcrossRewritesAndGrowth) {
  const std::string path = dir_.file("f");
  std::string content = make(path);
  // Growth past the checksum record's room moves it; rewrites change sums.
  for (int round = 0; round < 3; ++round) {
    const int16_t h = open_rw(path);
    ASSERT_GE(h, 0);
    const std::string more = noise(512 * 150, 20 + round);
    EXPECT_EQ(cf_seek(h, static_cast<int32_t>(content.size()), 0),
              static_cast<int32_t>(content.size()));
    for (size_t at = 0; at < more.size(); at += 4096) {
      const std::string piece = more.substr(at, 4096);
      EXPECT_EQ(cf_write(h, piece.data(), static_cast<uint16_t>(piece.size())),
                piece.size());
    }
    content += more;
    EXPECT_EQ(put(h, 10, std::string(300, 'r')), 300);
    content.replace(10, 300, std::string(300, 'r'));
    EXPECT_EQ(cf_flush(h), 0);
    EXPECT_EQ(cf_close(h), 0);
    EXPECT_EQ(state_of(path), CF_SUMS_VALID) << round;
    EXPECT_EQ(store_check(path), 0);
  }
  const int16_t h = open_ro(path);
  ASSERT_GE(h, 0);
  for (size_t at = 0; at < content.size(); at += 8192) {
    const auto n = static_cast<uint16_t>(std::min<size_t>(8192, content.size() - at));
    ASSERT_EQ(get(h, static_cast<int32_t>(at), n), content.substr(at, n)) << at;
  }
  EXPECT_EQ(cf_close(h), 0);
  EXPECT_TRUE(reports().empty());
}

// Blocks of one repeated byte pack to that byte alone; nothing else packs.
// Fast enough to fill 65535 blocks of any size.
int16_t uniform_pack(void* out, const void* in, uint16_t length, uint16_t) {
  const auto* s = static_cast<const uint8_t*>(in);
  if (length < 2 || std::memcmp(s, s + 1, length - 1u) != 0) {
    return static_cast<int16_t>(length);
  }
  *static_cast<uint8_t*>(out) = s[0];
  return 1;
}

int16_t uniform_unpack(void* out, const void* in, uint16_t length,
                       uint16_t capacity) {
  if (length != 1) return -1;
  std::memset(out, *static_cast<const uint8_t*>(in), capacity);
  return static_cast<int16_t>(capacity);
}

// The byte that fills block n.
uint8_t fill_of(int32_t n) { return static_cast<uint8_t>(n * 7 % 251 + 1); }

struct ManyBlocksCase {
  uint16_t block_size;
  int32_t blocks;    // written from the start, each filled with fill_of(n)
  int32_t flush_at;  // a commit after this many blocks, 0 for none
};

void PrintTo(const ManyBlocksCase& c, std::ostream* os) {
  *os << c.block_size << "-byte blocks x " << c.blocks << ", commit at "
      << c.flush_at;
}

class CfManySums : public CfSumsTest,
                   public testing::WithParamInterface<ManyBlocksCase> {
 protected:
  void SetUp() override {
    CfSumsTest::SetUp();
    cf_configure(GetParam().block_size, uniform_pack, uniform_unpack);
  }

  // The logical length of blocks blocks: whole blocks up to the capacity.
  int32_t length_of(int32_t blocks) {
    const int64_t whole = static_cast<int64_t>(blocks) * GetParam().block_size;
    const int32_t most = cf_capacity_for(GetParam().block_size);
    return whole < most ? static_cast<int32_t>(whole) : most;
  }

  // Writes blocks [from, to) at their places; false at the first short write.
  bool write_blocks(int16_t h, int32_t from, int32_t to) {
    const uint16_t size = GetParam().block_size;
    std::string block(size, '\0');
    for (int32_t n = from; n < to; ++n) {
      const int32_t at = n * static_cast<int32_t>(size);
      const auto count = static_cast<uint16_t>(length_of(n + 1) - at);
      std::memset(block.data(), fill_of(n), size);
      if (put(h, at, block.substr(0, count)) != count) return false;
    }
    return true;
  }

  // Whether blocks [0, blocks) of the file read back, each its own fill,
  // through a new handle that finds the checksums valid.
  bool reads_back(const std::string& path, int32_t blocks) {
    const uint16_t size = GetParam().block_size;
    const int16_t h = open_ro(path);
    if (h < 0) return false;
    bool same = cf_sums_state(h) == CF_SUMS_VALID &&
                cf_logical_length(h) == length_of(blocks);
    std::string got(size, '\0');
    for (int32_t n = 0; n < blocks && same; ++n) {
      const int32_t at = n * static_cast<int32_t>(size);
      const auto count = static_cast<uint16_t>(length_of(n + 1) - at);
      cf_seek(h, at, DEVICE_SEEK_SET);
      same = cf_read(h, got.data(), count) == count &&
             static_cast<uint8_t>(got[0]) == fill_of(n) &&
             std::memcmp(got.data(), got.data() + 1, count - 1u) == 0;
      EXPECT_TRUE(same) << "block " << n;
    }
    return cf_close(h) == 0 && same;
  }
};

TEST_P(CfManySums, WriteCommitReadAndTruncate) {
  const ManyBlocksCase& c = GetParam();
  const std::string path = dir_.file("f");
  int16_t h = create(path);
  ASSERT_GE(h, 0);
  const int32_t first = c.flush_at != 0 ? c.flush_at : c.blocks;
  ASSERT_TRUE(write_blocks(h, 0, first));
  if (c.flush_at != 0) {
    EXPECT_EQ(cf_flush(h), 0);
    ASSERT_TRUE(write_blocks(h, first, c.blocks));
  }
  ASSERT_EQ(cf_close(h), 0);
  EXPECT_TRUE(reports().empty()) << reports().front();
  const Layout l = parse(read_file(path));
  ASSERT_TRUE(l.trailer);
  EXPECT_EQ(l.count, static_cast<uint16_t>(c.blocks));
  EXPECT_EQ(store_check(path), 0);
  EXPECT_TRUE(reads_back(path, c.blocks));

  // Cut to below the old limit of the checksum record and grown again by
  // writing: the sums of the cut blocks are those of the new bytes.
  const int32_t kept = c.blocks / 3;
  h = open_rw(path);
  ASSERT_GE(h, 0);
  EXPECT_EQ(cf_truncate(h, length_of(kept)), 0);
  ASSERT_EQ(cf_close(h), 0);
  EXPECT_TRUE(reads_back(path, kept));
  h = open_rw(path);
  ASSERT_GE(h, 0);
  ASSERT_TRUE(write_blocks(h, kept, c.blocks));
  ASSERT_EQ(cf_close(h), 0);
  EXPECT_TRUE(reads_back(path, c.blocks));
  EXPECT_EQ(store_check(path), 0);
  EXPECT_TRUE(reports().empty()) << reports().front();
}

// Around the number of blocks whose checksum record, with its room to grow,
// first passed 128 KiB; at the most blocks each block size allows (65535,
// or 2^31 - 1 bytes with the largest blocks); and grown across both in two
// commits, the record moving when already large.
INSTANTIATE_TEST_SUITE_P(
    Blocks, CfManySums,
    testing::Values(ManyBlocksCase{4096, 26215, 0},
                    ManyBlocksCase{4096, 26216, 0},
                    ManyBlocksCase{64, 65535, 0},
                    ManyBlocksCase{512, 65535, 30000},
                    ManyBlocksCase{4096, 65535, 0},
                    ManyBlocksCase{16384, 65535, 0},
                    ManyBlocksCase{32768, 65535, 0},
                    ManyBlocksCase{CF_MAX_BLOCK_SIZE, 33289, 20000}));

// A checksummed file whose store lacks only `left` bytes of its largest
// size: a record nothing names fills it (the file on disk stays sparse).
class CfSumsFullStore : public CfSumsTest {
 protected:
  void SetUp() override {
    CfSumsTest::SetUp();
    cf_configure(512, uniform_pack, uniform_unpack);
  }

  std::string make_full(uint32_t left) {
    const std::string path = dir_.file("full");
    const int16_t h = create(path);
    EXPECT_GE(h, 0);
    EXPECT_EQ(cf_close(h), 0);
    const int16_t s = hf_open(path.c_str(), MODE_OPEN_WRITE, 0, nullptr, 0);
    EXPECT_GE(s, 0);
    const uint32_t end = hf_end(s);
    EXPECT_NE(hf_alloc(s, 0, HF_MAX_END - left - end - HF_WORD), HF_FAILED);
    EXPECT_EQ(hf_end(s), HF_MAX_END - left);
    EXPECT_EQ(hf_close(s), 0);
    return path;
  }

  // Writes blocks [0, blocks) one after another; the first that failed, or
  // blocks.
  int32_t write_blocks(int16_t h, int32_t blocks) {
    const std::string block(512, 'x');
    for (int32_t n = 0; n < blocks; ++n) {
      if (put(h, n * 512, block) != 512) return n;
    }
    return blocks;
  }

  // The file as the last commit left it: no block, checksums valid.
  void expect_as_committed(const std::string& path) {
    const int16_t h = open_ro(path);
    ASSERT_GE(h, 0);
    EXPECT_EQ(cf_logical_length(h), 0);
    EXPECT_EQ(cf_sums_state(h), CF_SUMS_VALID);
    EXPECT_EQ(cf_close(h), 0);
  }
};

// Each block stored takes a 16-byte chunk; the checksum record of up to 12
// blocks one of 68 bytes. With room for ten blocks' chunks and the record,
// the block after them, whose checksum record would no longer fit, is
// refused when it is stored, before anything is committed.
TEST_F(CfSumsFullStore, ABlockTheChecksumRecordCannotFollowFailsAtTheWrite) {
  const std::string path = make_full(10 * 16 + 68);
  const int16_t h = open_rw(path);
  ASSERT_GE(h, 0);
  reports().clear();
  // Blocks 0-9 are stored, and block 10 while the record still fits beside
  // it; block 11 is refused at the write of block 12, which stores it.
  EXPECT_EQ(write_blocks(h, 20), 12);
  ASSERT_FALSE(reports().empty());
  EXPECT_EQ(reports().front(), cf(8, 284));
  cf_close(h);
  expect_as_committed(path);
}

// Blocks whose records take the last bytes the checksum record needed, after
// the last write: the commit fails, naming the full store.
TEST_F(CfSumsFullStore, ACommitThatCannotPlaceTheRecordNamesTheFullStore) {
  const std::string path = make_full(9 * 16 + 68 + 8);
  const int16_t h = open_rw(path);
  ASSERT_GE(h, 0);
  reports().clear();
  EXPECT_EQ(write_blocks(h, 10), 10);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(cf_flush(h), -1);
  EXPECT_EQ(reports(), (std::vector<Seen>{cf(8, 284)}));
  cf_close(h);
  expect_as_committed(path);
}

}  // namespace
}  // namespace revaro::test
