// The wide record store: its empty layout, a randomized run of allocations,
// releases and moves checked against a model with reopening, positions past
// 4 GiB, and hostile words refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "records/hf.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::TempDir;

// The head's length and the position of the first chunk's header word. The first record starts one
// 8-byte word later, at FIRST + 8.
constexpr uint64_t FIRST = 128;

uint64_t word_at(const std::string& bytes, size_t at) {
  return load_le64(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// Overwrites eight bytes in place. The file must already exist, since the open has no create flag,
// and the tests call this only while the store is closed. A failed ASSERT here returns from this
// helper alone; the calling test goes on.
void put_word(const std::string& path, uint64_t at, uint64_t value) {
  uint8_t bytes[8];
  store_le64(bytes, value);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes, 8, static_cast<off_t>(at)), 8);
  ::close(fd);
}

// Creates the store or reopens it: clearing MODE_TRUNCATE keeps the contents of an existing file,
// which the reopening steps and the damaged-word cases depend on.
int16_t open_wide(const std::string& path) {
  return hf_open_wide(path.c_str(), MODE_CREATE_FILE & ~MODE_TRUNCATE,
                      PERM_CREATE_FILE, nullptr, 0);
}

// True only if the seek lands on the record and every byte is written. The count is passed as 16
// bits, so bytes must stay below 65536; the longest used here is 3000.
bool put(int16_t h, uint64_t record, const std::string& bytes) {
  return hf_seek_wide(h, record) == record &&
         hf_write(h, static_cast<uint16_t>(bytes.size()), bytes.data()) ==
             bytes.size();
}

// Gives "" when the seek or the read falls short. Callers ask for at least one byte, so a failure
// can't be mistaken for a match.
std::string get(int16_t h, uint64_t record, size_t length) {
  std::string out(length, '\0');
  if (hf_seek_wide(h, record) != record ||
      hf_read(h, static_cast<uint16_t>(length), out.data()) != length) {
    return "";
  }
  return out;
}

TEST(WideStore, AnEmptyStoreIsItsWordsInA128ByteHead) {
  const TempDir dir;
  const std::string path = dir.file("empty");
  const int16_t h = open_wide(path);
  ASSERT_GE(h, 0);
  EXPECT_EQ(hf_end_wide(h), FIRST);
  EXPECT_EQ(hf_is_empty(h), 1);
  ASSERT_EQ(hf_close(h), 0);
  const std::string bytes = test::read_file(path);
  ASSERT_EQ(bytes.size(), FIRST);
  // The end position sits above two flag bits, so an empty store holds 128 << 2 | 1 = 513.
  EXPECT_EQ(word_at(bytes, 64), FIRST << 2 | 1);
  EXPECT_EQ(word_at(bytes, 72), 0u);
  EXPECT_EQ(word_at(bytes, 80), 0u);
  EXPECT_EQ(bytes.substr(0, 64), std::string(64, '\0'));
}

// Allocations, releases and moves of random lengths; every record keeps
// its bytes, the tree and the free total stay sound, released space is
// taken again, and the store reopens to the same state.
TEST(WideStore, RandomRunKeepsEveryRecordAndReusesSpace) {
  const TempDir dir;
  const std::string path = dir.file("run");
  int16_t h = open_wide(path);
  ASSERT_GE(h, 0);
  // A fixed seed, with plain remainders instead of library distributions, gives the same run
  // everywhere, so a failing step number can be reproduced.
  std::mt19937 random(7);
  std::map<uint64_t, std::string> live;
  uint64_t highest_end = 0;
  for (int step = 0; step < 1500; ++step) {
    const int what = static_cast<int>(random() % 10);
    // Draws 0 to 4 allocate, 5 to 7 release and 8 or 9 move. An empty model forces an allocation,
    // because picking a victim below takes a remainder by live.size().
    if (what < 5 || live.empty()) {
      const size_t length = 1 + random() % 3000;
      const uint64_t r = hf_alloc_wide(h, 0, length);
      ASSERT_NE(r, HF_FAILED) << step;
      ASSERT_EQ(r % 8, 0u);
      ASSERT_GE(hf_record_length_wide(h, r), length);
      // The fill letter changes with each step, so an overlap between records made at nearby steps
      // shows up as wrong letters.
      std::string bytes(length, static_cast<char>('a' + step % 26));
      ASSERT_TRUE(put(h, r, bytes));
      ASSERT_TRUE(live.emplace(r, bytes).second) << "reused a live record";
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(random() % live.size()));
      if (what < 8) {
        ASSERT_NE(hf_free_wide(h, it->first), HF_FAILED);
        live.erase(it);
      } else {
        const size_t length = 1 + random() % 3000;
        const uint64_t moved = hf_realloc_wide(h, 0, it->first, length);
        ASSERT_NE(moved, HF_FAILED);
        // A move keeps the shorter of the old and new lengths: 500 bytes moved to 900 keep 500,
        // moved to 200 keep 200. The model then holds only those bytes, so the tail of a grown
        // record is never compared.
        std::string kept = it->second.substr(0, length);
        EXPECT_EQ(get(h, moved, kept.size()), kept);
        // The old entry goes first because a record may keep its position, and emplace would then
        // find the key taken and fail.
        live.erase(it);
        ASSERT_TRUE(live.emplace(moved, kept).second);
      }
    }
    // Checking after every step ties a broken store to the one operation that broke it.
    ASSERT_EQ(hf_check(h), 0) << step;
    highest_end = std::max(highest_end, hf_end_wide(h));
    // Reopens after steps 299, 599, 899, 1199 and 1499. The last falls on the final step, so the
    // closing comparison reads from a freshly opened store.
    if (step % 300 == 299) {
      ASSERT_EQ(hf_close(h), 0);
      h = open_wide(path);
      ASSERT_GE(h, 0);
    }
  }
  for (const auto& [r, bytes] : live) EXPECT_EQ(get(h, r, bytes.size()), bytes);
  // Best fit: a record the size of a free chunk takes it instead of growing
  // the store.
  const uint64_t end = hf_end_wide(h);
  const uint64_t free_total = hf_free_total_wide(h);
  // Without free space the allocation below would have to grow the store, and the best-fit check
  // would prove nothing.
  ASSERT_GT(free_total, 64u);
  const uint64_t r = hf_alloc_wide(h, 0, 24);
  ASSERT_NE(r, HF_FAILED);
  EXPECT_LT(r, end);
  EXPECT_EQ(hf_end_wide(h), end);
  EXPECT_LE(end, highest_end);
  ASSERT_EQ(hf_close(h), 0);
}

// A store whose first record ends past 4 GiB, in a sparse file: the next
// record lands past it, and releasing the first merges as it would low in
// the file.
TEST(WideStore, RecordsPastFourGibibytes) {
  const TempDir dir;
  const std::string path = dir.file("big");
  ASSERT_EQ(hf_close(open_wide(path)), 0);
  // Sized so that the chunk, starting at 128, ends at exactly 5 GiB.
  const uint64_t big = (uint64_t{5} << 30) - FIRST;
  const uint64_t end = FIRST + big;
  put_word(path, FIRST, big << 2 | 3);  // in use, previous in use
  put_word(path, 64, end << 2 | 1);
  // Extends the file to the end that the head now claims. The gap is a hole that reads as zeros,
  // so no 5 GiB are written.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(end)), 0);
  const int16_t h = open_wide(path);
  ASSERT_GE(h, 0);
  const uint64_t r = hf_alloc_wide(h, 0, 100);
  ASSERT_EQ(r, end + 8);
  ASSERT_TRUE(put(h, r, std::string(100, 'x')));
  EXPECT_EQ(get(h, r, 100), std::string(100, 'x'));
  // The 8-byte header and 100 bytes make 108, rounded up to 112 because chunk sizes are multiples
  // of 8.
  EXPECT_EQ(hf_end_wide(h), end + 112);
  // Cut to 32 bits, r becomes 1073741832, a position inside the first record. The narrow call has
  // to fail instead of answering for that place.
  EXPECT_EQ(hf_record_length(h, static_cast<uint32_t>(r)), HF_FAILED);
  // The result is the start of the free chunk. The record after it is still in use, so the free
  // total below is exactly big.
  EXPECT_EQ(hf_free_wide(h, FIRST + 8), FIRST);
  EXPECT_EQ(hf_free_total_wide(h), big);
  EXPECT_EQ(hf_check(h), 0);
  EXPECT_EQ(hf_alloc_wide(h, 0, 4096), FIRST + 8);
  ASSERT_EQ(hf_close(h), 0);
}

TEST(WideStore, HostileWordsAreRefused) {
  // Each case replaces one word: 64 is the end word, FIRST the first chunk's header and 80 the
  // tree root. Sizes and ends are shifted left by two to leave room for the flag bits.
  const struct {
    const char* what;
    uint64_t at;
    uint64_t value;
  } cases[] = {
      {"an end not a multiple of 8", 64, (FIRST + 36) << 2 | 1},
      {"an end inside the head", 64, 64 << 2 | 1},
      {"an end past 2^62", 64, ~uint64_t{0} ^ 2},
      {"a chunk size not a multiple of 8", FIRST, 36 << 2 | 3},
      {"a chunk past the end", FIRST, 4096 << 2 | 3},
      {"a root not a multiple of 8", 80, FIRST + 4},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("hostile");
    const int16_t made = open_wide(path);
    // Two records give the store a real chunk at FIRST, whose header some cases overwrite and
    // whose record is released below.
    ASSERT_NE(hf_alloc_wide(made, 0, 24), HF_FAILED);
    ASSERT_NE(hf_alloc_wide(made, 0, 24), HF_FAILED);
    ASSERT_EQ(hf_close(made), 0);
    put_word(path, c.at, c.value);
    const int16_t h = open_wide(path);
    ASSERT_GE(h, 0);
    // The damage need not stop the open, so operations are tried in turn until one refuses; a
    // single refusal is enough for the case to pass.
    const bool refused = hf_alloc_wide(h, 0, 24) == HF_FAILED ||
                         hf_free_wide(h, FIRST + 8) == HF_FAILED ||
                         hf_check(h) != 0;
    EXPECT_TRUE(refused) << c.what;
    ASSERT_EQ(hf_close(h), 0);
  }
}

// A record read with its chunk header word in one read answers as
// hf_record_at_wide does, and gives the record's first bytes after the word.
TEST(WideStore, ARecordReadWithItsWordIsJudgedAsRecordAtJudgesIt) {
  const TempDir dir;
  const std::string path = dir.file("records");
  const int16_t h = open_wide(path);
  ASSERT_GE(h, 0);
  const uint64_t first = hf_alloc_wide(h, 0, 40);
  // Released below while both neighbours stay in use, so it remains a free chunk of its own and
  // its release returns its own header position.
  const uint64_t freed = hf_alloc_wide(h, 0, 40);
  const uint64_t last = hf_alloc_wide(h, 0, 200);
  ASSERT_TRUE(put(h, first, std::string(40, 'a')));
  ASSERT_TRUE(put(h, last, std::string(200, 'z')));
  ASSERT_EQ(hf_free_wide(h, freed), freed - HF_WIDE_WORD);
  const uint64_t end = hf_end_wide(h);
  // count is what is asked for and length is the record's whole length, whatever was asked. A fill
  // of 0 means that the bytes aren't compared, as when more is asked for than the record holds.
  const struct {
    const char* what;
    uint64_t record;
    uint32_t count;
    int16_t found;
    uint64_t length;
    char fill;
  } cases[] = {
      {"a record", first, 40, 1, 40, 'a'},
      {"its first bytes", first, 16, 1, 40, 'a'},
      {"more than it holds", first, 48, 1, 40, 0},
      {"the last record", last, 200, 1, 200, 'z'},
      {"more than the last one holds", last, 4096, 1, 200, 0},
      {"a free chunk", freed, 40, 0, 0, 0},
      {"the middle of a record", first + 8, 16, 0, 0, 0},
      {"inside the head", 64, 16, 0, 0, 0},
      {"the store end", end, 16, 0, 0, 0},
      {"past the store end", end + 4096, 16, 0, 0, 0},
  };
  // Room for the header word and the largest count in the table, 4096.
  std::vector<uint8_t> buffer(HF_WIDE_WORD + 4096);
  for (const auto& c : cases) {
    uint64_t length = 0;
    uint64_t at_length = 0;
    EXPECT_EQ(hf_read_record_wide(h, c.record, c.count, buffer.data(), &length),
              c.found)
        << c.what;
    EXPECT_EQ(hf_record_at_wide(h, c.record, &at_length), c.found) << c.what;
    if (c.found != 1) continue;
    EXPECT_EQ(length, c.length) << c.what;
    EXPECT_EQ(at_length, c.length) << c.what;
    if (c.fill == 0) continue;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()) + HF_WIDE_WORD,
                          c.count),
              std::string(c.count, c.fill))
        << c.what;
  }
  ASSERT_EQ(hf_close(h), 0);
}

}  // namespace
}  // namespace revaro
