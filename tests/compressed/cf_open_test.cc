// Creating, opening, refusing, closing and probing compressed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/little_endian.h"
#include "compressed/cf_fixture.h"
#include "compressed/cf_report.h"
#include "support/test_memory.h"

namespace revaro::test {
namespace {

// Takes compressed files through creation, reopening, refusal, probing and failed allocations, and
// checks the bytes on disk along with the results. Small helpers read and patch little-endian
// fields in a file image held in a string. The damage tests copy the image of a sound file from
// make_file, change a field, write it out under another name and open or probe that, expecting it
// back unchanged. Expected report lines tell which check refused a file, so a test also fails when
// a different check catches the damage first.
uint32_t word_at(const std::string& bytes, size_t at) {
  return load_le32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// Overwrites 4 bytes in place; they must already lie within bytes, since nothing here checks or
// extends it.
void put_word(std::string& bytes, size_t at, uint32_t value) {
  store_le32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
}

// The 16-bit form, used for the block size at offset 12 and the block count at offset 14 of the
// header.
void put_half(std::string& bytes, size_t at, uint16_t value) {
  store_le16(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
}

// File offset of the header record of a compressed file's bytes.
size_t header_at(const std::string& bytes) { return word_at(bytes, 0) + 4; }

class CfOpen : public CfTest {
 protected:
  // A closed compressed file of three blocks of 1000 bytes.
  std::string make_file(const std::string& name) {
    // 2500 bytes fill blocks of 1000, 1000 and 500. The default size is put back at the end, so a
    // later open that sees 1000 has it from the file.
    cf_configure(1000, nullptr, nullptr);
    const std::string path = dir_.file(name);
    const int16_t h = create(path);
    EXPECT_GE(h, 0);
    EXPECT_EQ(put(h, 0, noise(2500, 7)), 2500);
    EXPECT_EQ(cf_close(h), 0);
    cf_configure(CF_DEFAULT_BLOCK_SIZE, nullptr, nullptr);
    return path;
  }
};

TEST_F(CfOpen, CreateAndCloseWritesTheSmallestFile) {
  const std::string path = dir_.file("new.cf");
  const int16_t h = create(path);
  ASSERT_GE(h, 0);
  // The physical length is the store end, which lies 4 bytes before the end of a file without a
  // map: 12 for 16 bytes here.
  EXPECT_EQ(cf_physical_length(h), 12);  // nothing stored yet
  EXPECT_EQ(read_file(path).size(), 16u);
  EXPECT_EQ(cf_close(h), 0);
  // The first word, 16, is the offset of the header record; 0x81 >> 2 = 32 is the store end, so
  // the file has 32 + 4 bytes and no map. After the record's own word come the magic, length 0,
  // block size 0x1000 and block count 0. The explicit 36 is needed because the literal contains
  // zero bytes.
  const std::string expected(
      "\x10\0\0\0" "\x81\0\0\0" "\0\0\0\0" "\0\0\0\0"
      "\x53\0\0\0" "ZKW0110\0" "\0\0\0\0" "\0\x10" "\0\0",
      36);
  EXPECT_EQ(read_file(path), expected);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(store_check(path), 0);
}

TEST_F(CfOpen, CreatedBlockSizeIsLimitedAndReopenKeepsIt) {
  struct Case {
    uint16_t configured;
    uint16_t recorded;
  };
  // Sizes are held to the range 64 to 64512: 32 is raised and 65535 lowered, while those within it
  // are kept.
  const Case cases[] = {{32, 64}, {64, 64}, {1000, 1000}, {4096, 4096},
                        {64512, 64512}, {65535, 64512}};
  for (const Case& c : cases) {
    const std::string path = dir_.file("bs" + std::to_string(c.configured));
    cf_configure(c.configured, nullptr, nullptr);
    int16_t h = create(path);
    ASSERT_GE(h, 0);
    EXPECT_EQ(cf_file(h)->header.block_size, c.recorded) << c.configured;
    EXPECT_EQ(put(h, c.recorded - 1, "ab"), 2);  // crosses into block 1
    EXPECT_EQ(cf_file(h)->header.block_count, 2);
    EXPECT_EQ(cf_close(h), 0);

    // A size that no case uses, so a reopened file that took the configured value instead of its
    // own would show.
    cf_configure(777, nullptr, nullptr);
    h = open_ro(path);
    ASSERT_GE(h, 0);
    EXPECT_EQ(cf_file(h)->header.block_size, c.recorded);
    EXPECT_EQ(cf_logical_length(h), c.recorded + 1);
    // Spans both blocks: a zero and the a from block 0, the b from block 1, then the end of the
    // file.
    EXPECT_EQ(get(h, c.recorded - 2, 4), std::string("\0ab", 3));
    EXPECT_EQ(cf_close(h), 0);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(CfOpen, EmptyMapOpensWithoutDirectory) {
  const std::string path = dir_.file("empty.cf");
  ASSERT_EQ(cf_close(create(path)), 0);
  const int16_t h = open_rw(path);
  ASSERT_GE(h, 0);
  // With a block count of 0 there are no entries to hold, so code that walks the map must accept a
  // null directory.
  EXPECT_EQ(cf_file(h)->pages, nullptr);
  EXPECT_EQ(cf_logical_length(h), 0);
  EXPECT_EQ(cf_close(h), 0);
  EXPECT_EQ(read_file(path).size(), 36u);
}

// Files that must be refused, with the report and the rule that a refused
// file is never written.
TEST_F(CfOpen, RefusedFilesAreNeverWritten) {
  struct Case {
    const char* what;
    void (*damage)(std::string&);
    int16_t kind;
    int16_t line;
  };
  // The numbers follow from three blocks of 1000: length 3001 is one more than they hold, and a
  // count of 4 needs 24 bytes of map where the file has 18. For the truncated header, the record
  // is placed so that 10 of its 16 bytes remain.
  const Case cases[] = {
      {"another version",
       [](std::string& b) { b[header_at(b) + 5] = '2'; }, 9, 356},
      {"foreign magic", [](std::string& b) { b[header_at(b)] = 'Q'; }, 9, 356},
      {"block size 0",
       [](std::string& b) { put_half(b, header_at(b) + 12, 0); }, 9, 357},
      {"block size above 64512",
       [](std::string& b) { put_half(b, header_at(b) + 12, 64513); }, 9, 357},
      {"length beyond the blocks",
       [](std::string& b) { put_word(b, header_at(b) + 8, 3001); }, 9, 361},
      {"negative length",
       [](std::string& b) { put_word(b, header_at(b) + 8, 0x80000000); }, 9,
       361},
      {"block count beyond the file",
       [](std::string& b) { put_half(b, header_at(b) + 14, 4); }, 9, 362},
      {"store end beyond the file",
       [](std::string& b) { put_word(b, 4, word_at(b, 4) + 400); }, 9, 362},
      {"header record outside the store",
       [](std::string& b) {
         // A copy of the header in the map's bytes, past the store end.
         const uint32_t end = word_at(b, 4) >> 2;
         // The 16 bytes fit into the 18 of the map, so the file keeps its size. This has to
         // precede the change of the first word, from which header_at finds the original header.
         b.replace(end + 4, 16, b.substr(header_at(b), 16));
         put_word(b, 0, end);
       },
       9, 360},
      {"records but no header",
       [](std::string& b) { put_word(b, 0, 0); }, 9, 341},
      {"truncated map", [](std::string& b) { b.resize(b.size() - 1); }, 9,
       362},
      {"truncated header",
       [](std::string& b) { put_word(b, 0, b.size() - 4 - 10); }, 7, 353},
  };
  const std::string good = read_file(make_file("good.cf"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(bytes);
    const std::string path = dir_.file("bad.cf");
    ASSERT_TRUE(write_file(path, bytes));
    reports().clear();
    // Opened for writing on purpose: after a read-only open, an unchanged file would prove
    // nothing.
    EXPECT_EQ(open_rw(path), -1);
    ASSERT_FALSE(reports().empty());
    EXPECT_EQ(reports().front(), cf(c.kind, c.line));
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(cf_file(0), nullptr);  // no handle left behind
  }
}

TEST_F(CfOpen, ProbeAnswersAndLengths) {
  const std::string compressed = make_file("c.cf");
  const int32_t size = static_cast<int32_t>(read_file(compressed).size());
  const std::string plain = dir_.file("plain.txt");
  ASSERT_TRUE(write_file(plain, "just some text\n"));
  const std::string empty = dir_.file("empty");
  ASSERT_TRUE(write_file(empty, ""));
  std::string bytes = read_file(compressed);
  bytes[header_at(bytes) + 5] = '2';
  const std::string other = dir_.file("other.cf");
  ASSERT_TRUE(write_file(other, bytes));
  bytes = read_file(compressed);
  // Block size 0 under a valid magic: cf_probe answers 0 as for a plain file, and cf_classify
  // alone tells the damage apart.
  put_half(bytes, header_at(bytes) + 12, 0);
  const std::string damaged = dir_.file("damaged.cf");
  ASSERT_TRUE(write_file(damaged, bytes));

  struct Case {
    std::string path;
    int16_t probe;
    int16_t classify;
    int32_t length;
    int32_t physical;
  };
  // The sound compressed file gives its logical length, 2500; the other existing files give their
  // size for both lengths.
  const Case cases[] = {
      {dir_.file("missing"), -1, -1, -5, -5},
      {plain, 0, 0, 15, 15},
      {empty, 0, 0, 0, 0},
      {compressed, 110, 110, 2500, size},
      {other, 0, 0, size, size},
      {damaged, 0, CF_PROBE_DAMAGED, size, size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string before = read_file(c.path);
    // A value no file can give, so that the missing file's case shows both outputs left untouched.
    int32_t length = -5;
    int32_t physical = -5;
    EXPECT_EQ(cf_probe(c.path.c_str(), &length, &physical), c.probe);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(physical, c.physical);
    length = physical = -5;
    EXPECT_EQ(cf_classify(c.path.c_str(), &length, &physical), c.classify);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(cf_probe(c.path.c_str(), nullptr, nullptr), c.probe);
    EXPECT_EQ(read_file(c.path), before);
  }
  EXPECT_EQ(cf_file(0), nullptr);
}

TEST_F(CfOpen, EmptyStoreOpenedReadOnlyWritesNothing) {
  // A store left without a header (created, never flushed) reads as an
  // empty compressed file; a read-only handle has nothing to write.
  const std::string path = dir_.file("bare.cf");
  const int16_t s = hf_open(path.c_str(), MODE_CREATE_FILE, PERM_CREATE_FILE,
                            nullptr, 0);
  ASSERT_GE(s, 0);
  hf_close(s);
  // Without a header there is no magic to read, yet the bare store counts as compressed.
  EXPECT_EQ(cf_probe(path.c_str(), nullptr, nullptr), 110);
  const int16_t h = open_ro(path);
  ASSERT_GE(h, 0);
  EXPECT_EQ(cf_logical_length(h), 0);
  EXPECT_EQ(cf_close(h), 0);
  EXPECT_TRUE(reports().empty());
  // Still 16 bytes, where closing a newly created compressed file brings it to 36: no header was
  // added.
  EXPECT_EQ(read_file(path).size(), 16u);
}

TEST_F(CfOpen, BadHandles) {
  char c = 0;
  EXPECT_EQ(cf_close(3), -1);
  EXPECT_EQ(cf_close(-1), -1);
  EXPECT_EQ(cf_seek(3, 0, DEVICE_SEEK_SET), -1);
  EXPECT_EQ(cf_tell(3), -1);
  EXPECT_EQ(cf_read(3, &c, 1), DEVICE_IO_FAILED);
  EXPECT_EQ(cf_write(3, &c, 1), DEVICE_IO_FAILED);
  EXPECT_EQ(cf_flush(3), -1);
  EXPECT_EQ(cf_logical_length(3), -1);
  EXPECT_EQ(cf_physical_length(3), -1);
  // One report for each call, in call order. The two closes share a line, whether the handle is
  // unused or negative.
  const std::vector<Seen> expected = {
      cf(2, 288), cf(2, 288), cf(2, 487), cf(2, 497), cf(2, 511),
      cf(2, 529), cf(2, 251), cf(2, 600), cf(2, 615)};
  EXPECT_EQ(reports(), expected);
}

TEST_F(CfOpen, NoMemoryLeavesNothingBehind) {
  const std::string path = make_file("m.cf");
  // Two map pages, so every allocation of the open path is met.
  {
    const int16_t h = open_rw(path);
    ASSERT_GE(h, 0);
    // Byte 200000 falls in block 200, beyond the 128 entries of the first page.
    ASSERT_EQ(put(h, 200 * 1000, "x"), 1);
    ASSERT_EQ(cf_close(h), 0);
  }
  const std::string bytes = read_file(path);
  const int16_t lines[] = {379, 365, 368, 113, 122};
  // Each round fails one allocation later than the round before. The first open to succeed has met
  // no failure, so by then every allocation on the path has failed once.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    CountingMemory memory;
    memory.fail_nth(n);
    reports().clear();
    const int16_t h = open_rw(path);
    if (h >= 0) {
      EXPECT_EQ(cf_close(h), 0);
      EXPECT_GT(n, 5);
      break;
    }
    // Whatever the open had obtained before the failure must be released again.
    EXPECT_EQ(memory.live(), 0);
    EXPECT_EQ(read_file(path), bytes);
    // The record store reports nothing: its failures show as an open
    // failure; the layer's own as kind 1.
    ASSERT_FALSE(reports().empty());
    const Seen first = reports().front();
    if (first.kind == CF_KIND_MEMORY) {
      EXPECT_NE(std::find(std::begin(lines), std::end(lines), first.line),
                std::end(lines));
    } else {
      EXPECT_EQ(first, cf(CF_KIND_OPEN, 333));
    }
  }
}

}  // namespace
}  // namespace revaro::test
