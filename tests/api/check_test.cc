// revaro_check on sound files and on damaged copies of a real one: each kind
// of damage is named, nothing is changed, and a failure to read is a status
// of its own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/check_file.h"
#include "api/entry_support.h"
#include "compressed/cf.h"
#include "records/store_model.h"
#include "revaro/revaro.h"
#include "support/mem_device.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::MemDevice;
using test::read_file;
using test::TempDir;
using test::write_file;
using Bytes = std::vector<uint8_t>;

// Builds two undamaged compressed files per test, edits copies of them in memory and compares what
// revaro_check reports with the damage done. Layout finds the positions worth damaging, a damage
// function changes the bytes, and Check::check writes them to disk, runs the check and confirms
// the file is unchanged. Reports arrive through collect into a Seen, which kinds and describe turn
// into something to assert on. Positions come in two scales: a store position p lies at file
// offset p + 4, because the client word takes the first four bytes. The last tests replace the
// device or the allocator to make single calls fail.
constexpr int16_t kBlock = 512;

// The context handed to collect; one Seen may gather the reports of several checks in a row.
struct Seen {
  std::vector<REVARO_PROBLEM> problems;
  int stop_after = 0;  // 0: never stop
};

// Copies the report, then returns nonzero to end the check once stop_after reports are in. With
// stop_after 1 the first report is kept and the check ends there.
int collect(const REVARO_PROBLEM* problem, void* context) {
  auto* seen = static_cast<Seen*>(context);
  seen->problems.push_back(*problem);
  return seen->stop_after != 0 &&
         static_cast<int>(seen->problems.size()) >= seen->stop_after;
}

// A kind reported several times appears once, so count() gives 1 or 0 however many reports it had.
std::set<int16_t> kinds(const Seen& seen) {
  std::set<int16_t> out;
  for (const REVARO_PROBLEM& p : seen.problems) out.insert(p.what);
  return out;
}

// Empty exactly when nothing was reported, so comparing it with "" tests for no problems and
// prints the whole list on failure.
std::string describe(const Seen& seen) {
  std::string out;
  for (const REVARO_PROBLEM& p : seen.problems) {
    out += std::to_string(p.what) + " (" + revaro_problem_text(p.what) +
           ") at " + std::to_string(p.offset) + " block " +
           std::to_string(p.block) + "\n";
  }
  return out;
}

// A compressed file made from a real text (with block checksums when
// flags say so), then partly overwritten with bytes that do not pack, so
// records move and leave free chunks behind.
Bytes real_compressed_file(const std::string& path, int16_t flags = 0) {
  std::string text = read_file("/usr/include/stdio.h");
  // At least 20000 bytes are needed so that the noise below stays within the file's blocks: the
  // last one written is block 39, which starts at 39 * 512 = 19968.
  if (text.size() < 20000) text = test::sample_bytes(30000, 9);
  const int16_t made = test::must_open(
      path, static_cast<int16_t>(ZKW_FLAG_CREATE | flags), ZKW_COMPRESSED, 8,
      kBlock);
  EXPECT_EQ(test::write_bytes(made, text), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(made), ZKW_OK);
  const int16_t h = test::must_open(path, ZKW_FLAG_WRITE, 0, 8, kBlock);
  // A fixed seed gives the same noise on each run. The noise is also what supplies the raw blocks
  // that Layout::raw_block looks for.
  std::mt19937 rng(5);
  // Blocks 3, 7, 11 and so on up to 39, so each rewritten block has neighbours that keep their
  // packed records.
  for (int b = 3; b < 40; b += 4) {
    std::string noise(kBlock, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    EXPECT_EQ(ZKW_SEEK(h, b * kBlock, ZKW_SEEK_SET, nullptr), ZKW_OK);
    EXPECT_EQ(test::write_bytes(h, noise), ZKW_OK);
    // Flushes after blocks 3, 11, 19, 27 and 35, so the rewriting reaches the file in several
    // rounds and not just at the close.
    if (b % 8 == 3) {
      EXPECT_EQ(ZKW_FLUSH(h), ZKW_OK);
    }
  }
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  const std::string bytes = read_file(path);
  return Bytes(bytes.begin(), bytes.end());
}

// Reading a file's structure, for damaging it in one chosen way.
struct Layout {
  // Keeps a reference to the bytes, which must outlive the Layout. The accessors read them anew at
  // each call, while end, header, chunks and free_chunks are fixed here.
  explicit Layout(const Bytes& f) : f(f) {
    // The low two bits of the store's first word are flags and the rest is the end position, so an
    // end of 34 with flag 1 is stored as 34 * 4 + 1 = 137.
    end = test::store_word(f, 0) >> 2;
    header = test::file_word(f, 0);
    test::validate_store_layout(f, &free_chunks);
    // Chunks lie back to back from position 12, after the end word, the free total and the tree
    // root, so adding a chunk's size gives the next one.
    for (uint32_t q = 12; q < end;) {
      const uint32_t size = test::store_word(f, q) >> 2;
      // A free chunk needs 16 bytes for its own word, two links and a footer. Stopping below that
      // also keeps a size of 0 from looping forever.
      if (size < 16) break;
      chunks.push_back(q);
      q += size;
    }
  }
  uint32_t chunk_size(uint32_t q) const { return test::store_word(f, q) >> 2; }
  // Bit 0 of a chunk's word is its own in-use flag; bit 1 is that of the chunk before it.
  bool used(uint32_t q) const { return (test::store_word(f, q) & 1) != 0; }
  // File offset of block b's map entry.
  size_t entry(uint32_t b) const { return size_t{end} + 4 + 6 * b; }
  // A record's position is that of its chunk plus 4, just past the chunk word, so record(b) - 4 is
  // the chunk.
  uint32_t record(uint32_t b) const { return test::file_word(f, entry(b)); }
  uint16_t stored(uint32_t b) const {
    return static_cast<uint16_t>(f[entry(b) + 4] | f[entry(b) + 5] << 8);
  }
  // The first block stored as it is.
  uint32_t raw_block() const {
    // The search has no upper bound, so the file must hold a raw block. Entries with record 0 have
    // no stored bytes and are passed over.
    for (uint32_t b = 0;; ++b) {
      if (record(b) != 0 && stored(b) == kBlock) return b;
    }
  }
  // The record the header's trailer names for the checksums.
  uint32_t sums_record() const { return test::file_word(f, header + 4 + 20); }
  uint16_t block_count() const {
    // The header's fields are little-endian and read at header + 4, the file offset of its record:
    // length at 8, block size at 12, block count at 14.
    return static_cast<uint16_t>(f[header + 4 + 14] | f[header + 4 + 15] << 8);
  }
  // The first block stored packed.
  uint32_t packed_block() const {
    for (uint32_t b = 0;; ++b) {
      if (record(b) != 0 && stored(b) < kBlock) return b;
    }
  }
  // A node of the free tree without children.
  uint32_t leaf() const {
    for (uint32_t q : free_chunks) {
      // Bit 31 of each link word belongs to the balance code, so it is masked off before testing
      // for no child.
      if ((test::store_word(f, q + 4) & 0x7FFFFFFF) == 0 &&
          (test::store_word(f, q + 8) & 0x7FFFFFFF) == 0) {
        return q;
      }
    }
    // Position 0 is never a chunk, as they start at 12, so 0 stands for an empty tree.
    return 0;
  }

  const Bytes& f;
  uint32_t end;
  uint32_t header;
  // Ordered by position, so *begin() is the free chunk lowest in the store.
  std::set<uint32_t> free_chunks;
  std::vector<uint32_t> chunks;
};

// Writes one map entry at file offset at: four bytes of record position, then two of stored
// length, both little-endian.
void put_entry(Bytes& f, size_t at, uint32_t record, uint16_t stored) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(record >> 8 * i);
  f[at + 4] = static_cast<uint8_t>(stored);
  f[at + 5] = static_cast<uint8_t>(stored >> 8);
}

// Holds the two undamaged files both as bytes in memory and on disk; the damage is done to copies,
// written under another name.
class Check : public testing::Test {
 protected:
  void SetUp() override {
    sound = real_compressed_file(dir.file("sound"));
    const Layout l(sound);
    // A balanced tree of three nodes has two children under its root, which the case that swaps
    // them needs.
    ASSERT_GE(l.free_chunks.size(), 3u) << "the fixture needs a free tree";
    // Judged by the test's own validator and not by revaro_check, so the starting point does not
    // depend on the code under test.
    ASSERT_EQ(test::validate_store(sound), "");
    summed = real_compressed_file(dir.file("summed"), ZKW_FLAG_CHECKSUMS);
    ASSERT_EQ(test::validate_store(summed), "");
  }

  // Checks bytes written to a file; the status, with what was reported.
  ZKW_STATUS check(const Bytes& bytes, Seen* seen, int flags = 0) {
    // Each call overwrites the same file, so one test can check many variants in turn.
    const std::string path = dir.file("checked");
    EXPECT_TRUE(write_file(path, std::string(bytes.begin(), bytes.end())));
    const ZKW_STATUS status = revaro_check(
        path.c_str(), flags, seen != nullptr ? collect : nullptr, seen);
    // Reading the file back makes each call also a test that the check leaves its input alone.
    const std::string after = read_file(path);
    EXPECT_TRUE(Bytes(after.begin(), after.end()) == bytes)
        << "the check changed the file";
    return status;
  }

  TempDir dir;
  Bytes sound;
  Bytes summed;  // the same, made with block checksums
};

TEST_F(Check, SoundFilesHaveNoProblem) {
  Seen seen;
  EXPECT_EQ(check(sound, &seen, REVARO_CHECK_EXPECT_COMPRESSED), ZKW_OK);
  EXPECT_EQ(check(summed, &seen, REVARO_CHECK_EXPECT_COMPRESSED), ZKW_OK);
  EXPECT_EQ(describe(seen), "");
  const std::string text = read_file("/usr/include/stdio.h");
  // The empty file and "ab" are shorter than the four-byte client word and must still pass as
  // plain files.
  for (const std::string& plain : {text, std::string(), std::string("ab")}) {
    EXPECT_EQ(check(Bytes(plain.begin(), plain.end()), &seen), ZKW_OK);
  }
  // A store created and never given a header record: an empty file.
  Bytes bare(16, 0);
  // Store end 12 with the last-in-use bit, 12 * 4 + 1 = 49, fits in one byte. An end of 12 leaves
  // no room for any chunk.
  bare[4] = 12 << 2 | 1;
  EXPECT_EQ(check(bare, &seen), ZKW_OK);
  EXPECT_EQ(describe(seen), "");
}

// A store whose one chunk ends 2 bytes before the store end, and the file
// 3 bytes after it: no chunk fits there, not even the word of one.
TEST_F(Check, BytesTooFewForAChunkAtTheStoreEndAreDamage) {
  Bytes tiny(39, 0);
  // The client word names record 16, the one in the chunk at 12.
  tiny[0] = 0x10;
  test::put_store_word(tiny, 0, 34 << 2 | 1);  // the store end, last in use
  // In use, with the previous-in-use bit set. It runs from 12 to 32, two bytes short of the store
  // end at 34.
  test::put_store_word(tiny, 12, 20 << 2 | 3);
  Seen seen;
  EXPECT_EQ(check(tiny, &seen, REVARO_CHECK_EXPECT_COMPRESSED), ZKW_E_FORMAT);
  EXPECT_EQ(kinds(seen).count(REVARO_PROBLEM_CHUNK_SIZE), 1u) << describe(seen);
}

struct DamageCase {
  const char* name;
  // 0 in the checksum cases, where the file must pass with nothing reported.
  int16_t what;  // the problem the check must name
  std::function<void(Bytes&, const Layout&)> damage;
  // Damage to the client word or the magic needs REVARO_CHECK_EXPECT_COMPRESSED, since without
  // those the file counts as a plain one, in which there is nothing to find.
  int flags = 0;
};

TEST_F(Check, EachKindOfDamageIsNamed) {
  const auto set_word = [](Bytes& f, uint32_t p, uint32_t v) {
    test::put_store_word(f, p, v);
  };
  const auto word = [](const Bytes& f, uint32_t p) {
    return test::store_word(f, p);
  };
  const DamageCase cases[] = {
      {"end word bit 1", REVARO_PROBLEM_STORE_END,
       [&](Bytes& f, const Layout&) { set_word(f, 0, word(f, 0) | 2); }},
      {"store end past the file", REVARO_PROBLEM_STORE_END,
       [&](Bytes& f, const Layout& l) {
         set_word(f, 0, (l.end + 4096) << 2 | (word(f, 0) & 3));
       },
       REVARO_CHECK_EXPECT_COMPRESSED},
      {"chunk of 8 bytes", REVARO_PROBLEM_CHUNK_SIZE,
       [&](Bytes& f, const Layout& l) {
         const uint32_t q = l.chunks[3];
         // Half the smallest chunk size. The flag bits are kept so that the size alone is wrong.
         set_word(f, q, 8 << 2 | (word(f, q) & 3));
       }},
      {"chunk past the store end", REVARO_PROBLEM_CHUNK_SIZE,
       [&](Bytes& f, const Layout& l) {
         const uint32_t q = l.chunks.back();
         // Makes the last chunk end 4 bytes past the store end.
         set_word(f, q, (l.end - q + 4) << 2 | (word(f, q) & 3));
       }},
      {"previous-in-use bit", REVARO_PROBLEM_PREVIOUS_BIT,
       [&](Bytes& f, const Layout& l) {
         for (size_t i = 1; i < l.chunks.size(); ++i) {
           // With both chunks in use the bit ought to be set, so flipping it contradicts the chunk
           // before without touching a free chunk.
           if (l.used(l.chunks[i]) && l.used(l.chunks[i - 1])) {
             set_word(f, l.chunks[i], word(f, l.chunks[i]) ^ 2);
             return;
           }
         }
       }},
      {"footer", REVARO_PROBLEM_FOOTER,
       [&](Bytes& f, const Layout& l) {
         const uint32_t q = *l.free_chunks.begin();
         // A free chunk's last word repeats the chunk's own position; here it is 4 too high.
         set_word(f, q + l.chunk_size(q) - 4, q + 4);
       }},
      {"free chunks side by side", REVARO_PROBLEM_FREE_NEIGHBOURS,
       [&](Bytes& f, const Layout& l) {
         const uint32_t q = *l.free_chunks.begin();
         const uint32_t next = q + l.chunk_size(q);
         // Turns the chunk after a free one into a free chunk too, and the next line gives it a
         // proper footer, so that being neighbours is what is wrong with the pair.
         set_word(f, next, word(f, next) & ~3u);
         set_word(f, next + l.chunk_size(next) - 4, next);
       }},
      {"last-in-use bit", REVARO_PROBLEM_LAST_IN_USE,
       [&](Bytes& f, const Layout&) { set_word(f, 0, word(f, 0) ^ 1); }},
      {"free total", REVARO_PROBLEM_FREE_TOTAL,
       [&](Bytes& f, const Layout&) { set_word(f, 4, word(f, 4) + 4); }},
      {"tree link to an in-use chunk", REVARO_PROBLEM_TREE_LINK,
       [&](Bytes& f, const Layout& l) {
         const uint32_t leaf = l.leaf();
         for (uint32_t q : l.chunks) {
           if (l.used(q)) {
             // Keeps bit 31, the balance part, and replaces only the position.
             set_word(f, leaf + 4, (word(f, leaf + 4) & 0x80000000) | q);
             return;
           }
         }
       }},
      {"tree out of order", REVARO_PROBLEM_TREE_ORDER,
       [&](Bytes& f, const Layout&) {
         const uint32_t root = word(f, 8) & 0x7FFFFFFF;
         const uint32_t lesser = word(f, root + 4);
         const uint32_t greater = word(f, root + 8);
         // Swaps the two children but leaves each balance bit in its place, so smaller and greater
         // are the wrong way round.
         set_word(f, root + 4, (lesser & 0x80000000) | (greater & 0x7FFFFFFF));
         set_word(f, root + 8, (greater & 0x80000000) | (lesser & 0x7FFFFFFF));
       }},
      {"balance code", REVARO_PROBLEM_TREE_BALANCE,
       [&](Bytes& f, const Layout& l) {
         const uint32_t leaf = l.leaf();
         // A leaf has no subtree on either side, so a balance bit saying one side is deeper must
         // be wrong.
         set_word(f, leaf + 8, word(f, leaf + 8) | 0x80000000);
       }},
      {"tree root in an empty store", REVARO_PROBLEM_TREE_LINK,
       [&](Bytes& f, const Layout&) {
         f.assign(16, 0);
         set_word(f, 0, 12 << 2 | 1);
         // The root names position 12, which is the store end, so no chunk stands there.
         set_word(f, 8, 12);
       }},
      {"free chunks outside the tree", REVARO_PROBLEM_TREE_MISSING,
       [&](Bytes& f, const Layout&) { set_word(f, 8, 0); }},
      {"header record not in use", REVARO_PROBLEM_HEADER_RECORD,
       [&](Bytes& f, const Layout& l) {
         set_word(f, l.header - 4, word(f, l.header - 4) & ~1u);
       }},
      {"header record outside the store", REVARO_PROBLEM_HEADER_RECORD,
       [&](Bytes& f, const Layout& l) {
         // The client word now names the store end itself, where no record can lie.
         for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(l.end >> 8 * i);
       },
       REVARO_CHECK_EXPECT_COMPRESSED},
      {"magic", REVARO_PROBLEM_MAGIC,
       [&](Bytes& f, const Layout& l) { f[l.header + 4 + 1] = 'Q'; },
       REVARO_CHECK_EXPECT_COMPRESSED},
      {"block size 0", REVARO_PROBLEM_BLOCK_SIZE,
       [&](Bytes& f, const Layout& l) {
         f[l.header + 4 + 12] = 0;
         f[l.header + 4 + 13] = 0;
       }},
      {"length past the blocks", REVARO_PROBLEM_LENGTH,
       [&](Bytes& f, const Layout& l) {
         // One byte more than the blocks can hold: 40 blocks of 512 give 20481.
         const uint32_t length = l.block_count() * kBlock + 1;
         for (int i = 0; i < 4; ++i) {
           f[l.header + 4 + 8 + i] = static_cast<uint8_t>(length >> 8 * i);
         }
       }},
      {"map cut short", REVARO_PROBLEM_MAP_PLACE,
       [&](Bytes& f, const Layout&) { f.resize(f.size() - 3); }},
      {"record inside another", REVARO_PROBLEM_ENTRY_RECORD,
       [&](Bytes& f, const Layout& l) {
         // Two bytes past a record's start is inside its chunk, where no record begins.
         put_entry(f, l.entry(1), l.record(1) + 2, l.stored(1));
       }},
      {"record outside the store", REVARO_PROBLEM_ENTRY_RECORD,
       [&](Bytes& f, const Layout& l) {
         put_entry(f, l.entry(1), l.end - 2, l.stored(1));
       }},
      {"record of a free chunk", REVARO_PROBLEM_ENTRY_FREE,
       [&](Bytes& f, const Layout& l) {
         // A length of 4 fits even the smallest free chunk, which has 12 bytes after its word, so
         // the length is not at fault.
         put_entry(f, l.entry(1), *l.free_chunks.begin() + 4, 4);
       }},
      {"stored length above the block size", REVARO_PROBLEM_ENTRY_LENGTH,
       [&](Bytes& f, const Layout& l) {
         put_entry(f, l.entry(1), l.record(1), kBlock + 1);
       }},
      {"stored length past its record", REVARO_PROBLEM_ENTRY_LENGTH,
       [&](Bytes& f, const Layout& l) {
         const uint32_t b = l.packed_block();
         const uint32_t room = l.chunk_size(l.record(b) - 4) - 4;
         // Keeps room + 1 within the block size, so the entry is too long for its record but not
         // for a block. A failure here leaves only the lambda; the bytes then stay unchanged and
         // the ASSERT_NE in the loop below ends the test.
         ASSERT_LT(room, static_cast<uint32_t>(kBlock));
         put_entry(f, l.entry(b), l.record(b), static_cast<uint16_t>(room + 1));
       }},
      {"record shared by two blocks", REVARO_PROBLEM_ENTRY_SHARED,
       [&](Bytes& f, const Layout& l) {
         put_entry(f, l.entry(2), l.record(1), l.stored(1));
       }},
      {"record shared with the header", REVARO_PROBLEM_ENTRY_SHARED,
       [&](Bytes& f, const Layout& l) {
         put_entry(f, l.entry(2), l.header, 16);
       }},
      {"block that does not expand", REVARO_PROBLEM_BLOCK_DECODE,
       [&](Bytes& f, const Layout& l) {
         const uint32_t b = l.packed_block();
         // The record is untouched, but its packed data is read one byte short.
         put_entry(f, l.entry(b), l.record(b), l.stored(b) - 1);
       }},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = sound;
    // The Layout reads the undamaged bytes, so the positions it gives stay right while the copy is
    // being changed.
    c.damage(bytes, Layout(sound));
    // Catches a case that found nothing to damage, which would otherwise test a sound file.
    ASSERT_NE(bytes, sound);
    Seen seen;
    EXPECT_EQ(check(bytes, &seen, c.flags), ZKW_E_FORMAT);
    // One change can break several rules at once, so other kinds may be reported beside the
    // expected one.
    EXPECT_EQ(kinds(seen).count(c.what), 1u) << describe(seen);
    for (const REVARO_PROBLEM& p : seen.problems) {
      EXPECT_LT(p.offset, static_cast<int32_t>(bytes.size()));
      EXPECT_GE(p.offset, -1);
    }
  }
}

// Damage only block checksums can see is named in a checksummed file; the
// same damage passes unseen without them. Checksums gone stale are none.
TEST_F(Check, ChecksumDamageIsNamedAndStaleChecksumsAreNone) {
  const auto flip_in_block = [](Bytes& f, uint32_t b, const Layout& l) {
    // The + 4 turns the store position into a file offset; the 7 picks a byte inside the stored
    // data.
    f[l.record(b) + 4 + 7] ^= 0x20;
  };
  const DamageCase cases[] = {
      {"byte of a packed block", REVARO_PROBLEM_BLOCK_CHECKSUM,
       [&](Bytes& f, const Layout& l) { flip_in_block(f, l.packed_block(), l); }},
      {"byte of a raw block", REVARO_PROBLEM_BLOCK_CHECKSUM,
       [&](Bytes& f, const Layout& l) { flip_in_block(f, l.raw_block(), l); }},
      {"checksum record freed", REVARO_PROBLEM_CHECKSUM_RECORD,
       [&](Bytes& f, const Layout& l) {
         const uint32_t q = l.sums_record() - 4;
         test::put_store_word(f, q, test::store_word(f, q) & ~1u);
       }},
      {"seal changed: stale", 0,
       [&](Bytes& f, const Layout& l) { f[l.header + 4 + 24] ^= 1; }},
      {"a sum changed: stale", 0,
       [&](Bytes& f, const Layout& l) { f[l.sums_record() + 4 + 2] ^= 1; }},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = summed;
    const Layout l(summed);
    c.damage(bytes, l);
    ASSERT_NE(bytes, summed);
    Seen seen;
    const ZKW_STATUS status = check(bytes, &seen, c.flags);
    if (c.what == 0) {
      EXPECT_EQ(status, ZKW_OK);
      EXPECT_EQ(describe(seen), "");
      continue;
    }
    EXPECT_EQ(status, ZKW_E_FORMAT);
    EXPECT_EQ(kinds(seen).count(c.what), 1u) << describe(seen);
    if (c.what == REVARO_PROBLEM_BLOCK_CHECKSUM) {
      // One changed byte lies in one block, so a single report is due, placed at the start of that
      // block's record.
      ASSERT_EQ(seen.problems.size(), 1u) << describe(seen);
      const uint32_t b = static_cast<uint32_t>(seen.problems[0].block);
      EXPECT_EQ(seen.problems[0].offset, static_cast<int32_t>(l.record(b) + 4));
    }
  }
  // Without checksums a changed byte of a raw block is sound to the check.
  Bytes bytes = sound;
  const Layout l(sound);
  // A raw block is used because its bytes are not expanded, so a changed one breaks no rule of the
  // format.
  flip_in_block(bytes, l.raw_block(), l);
  EXPECT_EQ(check(bytes, nullptr), ZKW_OK);

  // Rewritten by a writer that does not keep checksums: stale, no problem.
  const std::string path = dir.file("summed");
  // The switch belongs to the library and not to a handle, so it must be set back below before the
  // state is read and other tests run.
  cf_set_checksums_known(false);
  const int16_t h = test::must_open(path, ZKW_FLAG_WRITE, 0, 8, kBlock);
  EXPECT_EQ(ZKW_SEEK(h, 100, ZKW_SEEK_SET, nullptr), ZKW_OK);
  // Bytes 100 to 3099, which changes blocks 0 to 6.
  EXPECT_EQ(test::write_bytes(h, test::sample_bytes(3000, 4)), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  cf_set_checksums_known(true);
  int32_t state = -1;
  EXPECT_EQ(revaro_file_checksums(path.c_str(), &state), ZKW_OK);
  EXPECT_EQ(state, REVARO_CHECKSUMS_STALE);
  Seen seen;
  EXPECT_EQ(revaro_check(path.c_str(), 0, collect, &seen), ZKW_OK);
  EXPECT_EQ(describe(seen), "");
}

// Progress comes only when asked for, is no problem, and ends at the whole.
TEST_F(Check, ProgressWhenAskedFor) {
  const std::string text = read_file("/usr/include/stdio.h");
  for (const Bytes& bytes : {summed, Bytes(text.begin(), text.end())}) {
    Seen quiet;
    EXPECT_EQ(check(bytes, &quiet), ZKW_OK);
    EXPECT_TRUE(quiet.problems.empty());
    Seen seen;
    EXPECT_EQ(check(bytes, &seen, REVARO_CHECK_PROGRESS), ZKW_OK);
    ASSERT_FALSE(seen.problems.empty());
    int32_t done = 0;
    for (const REVARO_PROBLEM& p : seen.problems) {
      EXPECT_EQ(p.what, REVARO_PROBLEM_PROGRESS);
      EXPECT_GE(p.offset, done);
      // In a progress report offset is the amount done and block the whole, so offset may not fall
      // between reports nor pass block.
      EXPECT_LE(p.offset, p.block);
      done = p.offset;
    }
    EXPECT_EQ(seen.problems.back().offset, seen.problems.back().block);
  }
  // Stopping at the first report ends the check.
  Seen first;
  first.stop_after = 1;
  // Ending the check early is no failure: no damage had been found by then, so the status is
  // ZKW_OK.
  EXPECT_EQ(check(summed, &first, REVARO_CHECK_PROGRESS), ZKW_OK);
  EXPECT_EQ(first.problems.size(), 1u);
}

TEST_F(Check, TheCallbackCanStopTheCheck) {
  Bytes bytes = sound;
  // Two separate faults, in the free total and the last-in-use bit, so that stopping after one
  // report makes a visible difference.
  test::put_store_word(bytes, 4, test::store_word(bytes, 4) + 4);
  test::put_store_word(bytes, 0, test::store_word(bytes, 0) ^ 1);
  Seen all;
  EXPECT_EQ(check(bytes, &all), ZKW_E_FORMAT);
  ASSERT_GE(all.problems.size(), 2u);
  Seen first;
  first.stop_after = 1;
  // Damage already reported still decides the status after the callback stops the check, and the
  // same holds with no callback at all.
  EXPECT_EQ(check(bytes, &first), ZKW_E_FORMAT);
  EXPECT_EQ(first.problems.size(), 1u);
  EXPECT_EQ(check(bytes, nullptr), ZKW_E_FORMAT);
}

TEST_F(Check, WhatCannotBeReadIsAStatusOfItsOwn) {
  EXPECT_EQ(revaro_check(nullptr, 0, nullptr, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_check("", 0, nullptr, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_check(dir.file("none").c_str(), 0, nullptr, nullptr),
            ZKW_E_OPEN);
  const std::string fifo = dir.file("fifo");
  // Opening a FIFO for reading normally waits for a writer, so this also shows that the check does
  // not hang on one.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(revaro_check(fifo.c_str(), 0, nullptr, nullptr), ZKW_E_OPEN);
  EXPECT_EQ(revaro_check(dir.path().c_str(), 0, nullptr, nullptr), ZKW_E_OPEN);

  // Every device call of a check of the sound file fails in turn.
  for (const bool compressed : {true, false}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::to_string(n));
      // Bounds the search should the number of device calls never fall below n.
      ASSERT_LT(n, 1000);
      MemDevice dev;
      dev.file("f") = sound;
      dev.fail_any_nth(n);
      Seen seen;
      // Called below the exported function so that the memory device can stand in for the file
      // system.
      const int16_t status =
          check_file("f", MemDevice::ops(), compressed, false, collect, &seen);
      EXPECT_EQ(dev.open_handles(), 0);
      EXPECT_EQ(dev.count(test::Op::kWrite), 0);
      // Fewer than n calls were made, so nothing failed: the run must succeed, and each earlier
      // call has had its turn.
      if (static_cast<long>(dev.calls().size()) < n) {
        EXPECT_EQ(status, ZKW_OK);
        break;
      }
      // Nothing was written, so a failing close loses nothing and does not change the result.
      if (dev.calls()[n - 1].op == test::Op::kClose) {
        EXPECT_EQ(status, ZKW_OK);
        continue;
      }
      EXPECT_TRUE(status == ZKW_E_OPEN || status == ZKW_E_SEEK ||
                  status == ZKW_E_READ)
          << status;
      for (const REVARO_PROBLEM& p : seen.problems) {
        // A failed read may be reported as such, but must not pass for damage in the file.
        EXPECT_EQ(p.what, REVARO_PROBLEM_READ) << describe(seen);
      }
    }
  }
}

TEST_F(Check, EveryFailingAllocationIsAStatusAndLeaksNothing) {
  const std::string path = dir.file("sound");
  ASSERT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
  for (long n = 1;; ++n) {
    SCOPED_TRACE(std::to_string(n));
    ASSERT_LT(n, 200);
    test::CountingMemory memory;
    memory.fail_nth(n);
    Seen seen;
    const ZKW_STATUS status = revaro_check(path.c_str(), 0, collect, &seen);
    // Counted while the memory object still exists, so a block left behind by the failed check
    // shows here.
    EXPECT_EQ(memory.live(), 0);
    EXPECT_EQ(describe(seen), "");
    // The check finished before its nth allocation, so each one has failed once and the loop can
    // end.
    if (memory.calls() < n) {
      EXPECT_EQ(status, ZKW_OK);
      break;
    }
    EXPECT_EQ(status, ZKW_E_MEMORY);
  }
}

TEST(CheckTexts, EveryProblemHasItsText) {
  std::set<std::string> texts;
  for (int16_t what = REVARO_PROBLEM_READ; what <= REVARO_PROBLEM_MAP_PAGE;
       ++what) {
    texts.insert(revaro_problem_text(what));
  }
  // The set drops duplicates, so 27 means that no two kinds share a text. A new kind changes this
  // count and the loop's end.
  EXPECT_EQ(texts.size(), 27u);
  EXPECT_EQ(texts.count("?"), 0u);
  EXPECT_STREQ(revaro_problem_text(0), "?");
  // 0 and 28 lie just outside the range of kinds and get the fallback text.
  EXPECT_STREQ(revaro_problem_text(28), "?");
}

}  // namespace
}  // namespace revaro
