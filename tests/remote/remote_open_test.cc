// revaro_open of objects on servers the tests start: plain and compressed
// files of both formats read back whole and at random, the costs counted at
// the server, and every misbehaviour of the tests' own server either got
// past or refused with its status and reason, never read wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "remote/server_process.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

// Longer than the first 64 KiB range, so a whole read has to go back to the server after the open.
constexpr size_t PLAIN_BYTES = 300000;
// 2 MiB, which is 128 blocks of the 16384 bytes that make_compressed asks for.
constexpr size_t COMPRESSED_BYTES = 1 << 21;

// Text that packs, with enough variety to fill blocks of any size.
std::string sample_text(size_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  static const char* const WORDS[] = {"alpha ", "bravo ", "charlie ", "delta ",
                                      "echo ",  "fox ",   "golf\n",   "hotel "};
  // Whole words are added until the text is long enough; the resize then cuts the last one at the
  // exact length.
  std::string text;
  while (text.size() < bytes) text += WORDS[random() % 8];
  text.resize(bytes);
  return text;
}

std::string random_bytes(size_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(bytes, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Creates path through revaro_open with flags and content; false on failure.
bool make_compressed(const std::string& path, uint32_t flags,
                     const std::string& content) {
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  // The caller's flags choose the format: 0 makes the one.zkw kind and REVARO_FLAG_FORMAT2 the
  // two.zkw kind.
  options.flags = ZKW_FLAG_CREATE | ZKW_FLAG_WRITE | flags;
  options.compression = ZKW_COMPRESSED;
  options.file_block_size = 16384;
  int16_t handle = -1;
  if (revaro_open(&handle, path.c_str(), &options) != ZKW_OK) return false;
  const bool written =
      revaro_write64(handle, content.data(), content.size()) == ZKW_OK;
  // The close comes first in the condition, so the handle is released even when the write failed,
  // and a failure of either gives false.
  return ZKW_CLOSE(handle) == ZKW_OK && written;
}

// The name goes to revaro_open unchanged, so a local path works too; the damage test uses this to
// open both sides with the same options.
ZKW_STATUS open_remote(const std::string& url, int16_t* handle,
                       uint32_t flags = 0, int32_t cache_kb = 64) {
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  options.flags = flags;
  options.cache_kb = cache_kb;
  return revaro_open(handle, url.c_str(), &options);
}

// Reads the handle's content whole; the status of the first failure.
ZKW_STATUS read_all(int16_t handle, std::string* out) {
  out->clear();
  std::vector<char> buffer(1 << 16);
  for (;;) {
    size_t done = 0;
    const ZKW_STATUS status =
        revaro_read64(handle, buffer.data(), buffer.size(), &done);
    if (status != ZKW_OK) return status;
    if (done == 0) return ZKW_OK;
    out->append(buffer.data(), done);
  }
}

REVARO_FAILURE last_failure() {
  REVARO_FAILURE failure{};
  revaro_last_failure(&failure);
  return failure;
}

struct Counts {
  long requests = 0;
  long bytes = 0;
};

// Each test gets its own directory, server and three files: one plain, and the same text
// compressed in both formats. Members are destroyed in reverse order, so server_ goes before the
// directory it was started on.
class RemoteOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.start_object_server(dir_.path(), &why)) {
      // Skipping in SetUp also keeps the test body from running, so a machine that can't start the
      // server reports a skip and not a failure.
      GTEST_SKIP() << "no object server: " << why;
    }
    plain_ = random_bytes(PLAIN_BYTES, 7);
    text_ = sample_text(COMPRESSED_BYTES, 11);
    ASSERT_TRUE(write_file(dir_.file("plain.bin"), plain_));
    ASSERT_TRUE(make_compressed(dir_.file("one.zkw"), 0, text_));
    ASSERT_TRUE(make_compressed(dir_.file("two.zkw"), REVARO_FLAG_FORMAT2, text_));
  }

  // The first path segment tells the server how to behave for this request; "ok" is the
  // well-behaved mode.
  std::string url(const std::string& mode, const std::string& name) const {
    return server_.base() + "/" + mode + "/" + name;
  }
  void reset() { http_get(server_.base() + "/_reset"); }
  Counts counts() const {
    Counts c;
    std::sscanf(http_get(server_.base() + "/_counts").c_str(), "%ld %ld",
                &c.requests, &c.bytes);
    return c;
  }

  TempDir dir_;
  ServerProcess server_;
  std::string plain_;
  std::string text_;
};

TEST_F(RemoteOpen, ReadsPlainAndCompressedFilesWhole) {
  const struct {
    const char* name;
    const std::string* content;
  } files[] = {{"plain.bin", &plain_}, {"one.zkw", &text_}, {"two.zkw", &text_}};
  for (const auto& f : files) {
    int16_t handle = -1;
    ASSERT_EQ(open_remote(url("ok", f.name), &handle), ZKW_OK) << f.name;
    int64_t length = -1;
    EXPECT_EQ(revaro_length64(handle, &length), ZKW_OK);
    EXPECT_EQ(length, static_cast<int64_t>(f.content->size())) << f.name;
    std::string got;
    EXPECT_EQ(read_all(handle, &got), ZKW_OK) << f.name;
    EXPECT_TRUE(got == *f.content) << f.name;
    EXPECT_EQ(ZKW_CLOSE(handle), ZKW_OK);
  }
}

TEST_F(RemoteOpen, ReadsAtRandomOffsets) {
  for (const char* name : {"one.zkw", "two.zkw"}) {
    int16_t handle = -1;
    ASSERT_EQ(open_remote(url("ok", name), &handle), ZKW_OK) << name;
    std::mt19937 random(3);
    for (int i = 0; i < 50; ++i) {
      // The bound leaves 4096 bytes after any offset, so every read must come back full. A read
      // may span two blocks: from 14000 it ends at 18096, past the boundary at 16384.
      const int64_t at = random() % (text_.size() - 4096);
      int64_t position = -1;
      ASSERT_EQ(revaro_seek64(handle, at, ZKW_SEEK_SET, &position), ZKW_OK);
      char buffer[4096];
      size_t done = 0;
      ASSERT_EQ(revaro_read64(handle, buffer, sizeof buffer, &done), ZKW_OK);
      ASSERT_EQ(done, sizeof buffer);
      EXPECT_EQ(std::string(buffer, done), text_.substr(at, done)) << at;
    }
    EXPECT_EQ(ZKW_CLOSE(handle), ZKW_OK);
  }
}

TEST_F(RemoteOpen, OpensInTwoRequestsAndReadsAtRandomInAboutOne) {
  for (const char* name : {"one.zkw", "two.zkw"}) {
    reset();
    int16_t handle = -1;
    // A 16 KB cache is the size of a single block, so the reads below can't be answered from a
    // store of earlier blocks.
    ASSERT_EQ(open_remote(url("ok", name), &handle, 0, 16), ZKW_OK) << name;
    EXPECT_LE(counts().requests, 2) << name;
    constexpr int READS = 40;
    // Resetting again leaves the cost of the open out of the read counts.
    reset();
    std::mt19937 random(5);
    for (int i = 0; i < READS; ++i) {
      const int64_t at = random() % (text_.size() - 4096);
      int64_t position = -1;
      ASSERT_EQ(revaro_seek64(handle, at, ZKW_SEEK_SET, &position), ZKW_OK);
      char buffer[4096];
      size_t done = 0;
      ASSERT_EQ(revaro_read64(handle, buffer, sizeof buffer, &done), ZKW_OK);
    }
    const Counts c = counts();
    // In whole numbers this allows 48 requests for 40 reads. A 4096-byte read touches a second
    // 16384-byte block about one time in four, so a request for each block would come to about 50.
    EXPECT_LE(c.requests * 10, READS * 12) << name;
    // Allows two blocks and 2048 bytes of overhead for each, per read: 40 * 2 * 18432 = 1474560
    // bytes.
    EXPECT_LE(c.bytes, READS * 2L * (16384 + 2048)) << name;
    EXPECT_EQ(ZKW_CLOSE(handle), ZKW_OK);
  }
}

TEST_F(RemoteOpen, ReadsSequentiallyInGrowingRanges) {
  const std::string big = random_bytes(24 << 20, 9);
  ASSERT_TRUE(write_file(dir_.file("big.bin"), big));
  reset();
  int16_t handle = -1;
  ASSERT_EQ(open_remote(url("ok", "big.bin"), &handle), ZKW_OK);
  std::string got;
  EXPECT_EQ(read_all(handle, &got), ZKW_OK);
  EXPECT_TRUE(got == big);
  // 64 KiB, then 32 KiB doubling to 8 MiB: 12 requests for 24 MiB.
  EXPECT_LE(counts().requests, 12);
  // Equality means that no byte was sent twice; overlapping or repeated ranges would push the
  // count above the file's size.
  EXPECT_EQ(counts().bytes, static_cast<long>(big.size()));
  EXPECT_EQ(ZKW_CLOSE(handle), ZKW_OK);
}

// Each misbehaviour of the server: what a whole read comes to.
struct Misbehaviour {
  const char* mode;
  const char* name;
  // When this isn't ZKW_OK the case ends at the open, and read_status is not looked at.
  ZKW_STATUS open_status;
  ZKW_STATUS read_status;
  // Compared after whichever step fails; 0 stands in the rows where both succeed and is never
  // compared.
  int32_t reason;
};

TEST_F(RemoteOpen, MisbehavingServersGiveTheirStatusOrAreGotPast) {
  // The first five rows must be got past with the right content, the rest refused. Under "replace"
  // the compressed files fail at the open, while the plain one opens and fails in the read, once
  // it needs a further range.
  const Misbehaviour cases[] = {
      {"drop", "one.zkw", ZKW_OK, ZKW_OK, 0},
      {"busy", "two.zkw", ZKW_OK, ZKW_OK, 0},
      {"slow", "plain.bin", ZKW_OK, ZKW_OK, 0},
      {"shortonce", "one.zkw", ZKW_OK, ZKW_OK, 0},
      {"noetag", "two.zkw", ZKW_OK, ZKW_OK, 0},
      {"full", "plain.bin", ZKW_E_OPEN, ZKW_OK, REVARO_REASON_REMOTE_RESPONSE},
      {"badrange", "one.zkw", ZKW_E_OPEN, ZKW_OK, REVARO_REASON_REMOTE_RESPONSE},
      {"short", "plain.bin", ZKW_E_OPEN, ZKW_OK, REVARO_REASON_REMOTE_UNREACHABLE},
      {"replace", "one.zkw", ZKW_E_OPEN, ZKW_OK, REVARO_REASON_REMOTE_CHANGED},
      {"replace", "two.zkw", ZKW_E_OPEN, ZKW_OK, REVARO_REASON_REMOTE_CHANGED},
      {"replace", "plain.bin", ZKW_OK, ZKW_E_READ, REVARO_REASON_REMOTE_CHANGED},
  };
  for (const Misbehaviour& c : cases) {
    reset();
    // Both arms are members, so the reference binds to one of them and the text isn't copied.
    const std::string& content = std::string(c.name) == "plain.bin" ? plain_ : text_;
    int16_t handle = -1;
    const ZKW_STATUS opened = open_remote(url(c.mode, c.name), &handle);
    ASSERT_EQ(opened, c.open_status) << c.mode << " " << c.name;
    if (opened != ZKW_OK) {
      EXPECT_EQ(last_failure().reason, c.reason) << c.mode;
      continue;
    }
    std::string got;
    const ZKW_STATUS read = read_all(handle, &got);
    EXPECT_EQ(read, c.read_status) << c.mode << " " << c.name;
    if (read == ZKW_OK) {
      EXPECT_TRUE(got == content) << c.mode << " " << c.name;
    } else {
      EXPECT_EQ(last_failure().reason, c.reason) << c.mode;
      // A read that fails may stop early, but what it delivered before that must be a true
      // beginning of the content. Nothing delivered passes too.
      EXPECT_TRUE(content.compare(0, got.size(), got) == 0) << c.mode;
    }
    ZKW_CLOSE(handle);
  }
}

TEST_F(RemoteOpen, RefusesWritesAndMissingObjects) {
  int16_t handle = -1;
  // Writing to an existing object and creating one are both refused at the open, with the
  // read-only reason.
  for (uint32_t flags : {uint32_t{ZKW_FLAG_WRITE}, uint32_t{ZKW_FLAG_CREATE | ZKW_FLAG_WRITE}}) {
    EXPECT_EQ(open_remote(url("ok", "one.zkw"), &handle, flags), ZKW_E_OPEN);
    EXPECT_EQ(last_failure().reason, REVARO_REASON_REMOTE_READ_ONLY);
  }
  EXPECT_EQ(open_remote(url("ok", "none.zkw"), &handle), ZKW_E_OPEN);
  // A missing object carries the same error number as a missing local file.
  EXPECT_EQ(last_failure().error_number, ENOENT);
  // The twelve take a name as a local path, as always.
  EXPECT_EQ(ZKW_OPEN(&handle, url("ok", "one.zkw").c_str(), 0, ZKW_COMPRESSED, 16, 512),
            ZKW_E_OPEN);
}

TEST_F(RemoteOpen, ChecksAndProbesRemoteFiles) {
  for (const char* name : {"one.zkw", "two.zkw"}) {
    EXPECT_EQ(revaro_check(url("ok", name).c_str(), 0, nullptr, nullptr), ZKW_OK) << name;
    REVARO_PROBE probe{};
    EXPECT_EQ(revaro_probe(url("ok", name).c_str(), &probe), ZKW_OK);
    EXPECT_EQ(probe.kind, REVARO_PROBE_COMPRESSED) << name;
  }
  // A stored byte changed: the block's checksum refuses it.
  std::string damaged = read_file(dir_.file("one.zkw"));
  // Flips one bit in the middle of the file, among the stored blocks and away from the header and
  // the map.
  damaged[damaged.size() / 2] ^= 1;
  ASSERT_TRUE(write_file(dir_.file("bad.zkw"), damaged));
  EXPECT_EQ(revaro_check(url("ok", "bad.zkw").c_str(), 0, nullptr, nullptr), ZKW_E_FORMAT);
  int16_t handle = -1;
  // The open succeeds because the damaged block isn't examined until it is read; the failure comes
  // from read_all.
  ASSERT_EQ(open_remote(url("ok", "bad.zkw"), &handle), ZKW_OK);
  std::string got;
  EXPECT_EQ(read_all(handle, &got), ZKW_E_FORMAT);
  ZKW_CLOSE(handle);
}

// A damaged file read from the server comes to what it comes to on disk:
// the same status at the open and at the read, the same bytes when read.
TEST_F(RemoteOpen, DamagedFilesGiveWhatTheyGiveOnDisk) {
  const std::string one = read_file(dir_.file("one.zkw"));
  const std::string two = read_file(dir_.file("two.zkw"));
  struct Damage {
    const char* name;
    std::string bytes;
  };
  // The lines below change entries by index, so the order of this list matters. The first two are
  // damaged by being cut short: one to half its size, the other by its last 100 bytes.
  std::vector<Damage> damages = {
      {"cut.zkw", one.substr(0, one.size() / 2)},
      {"cut2.zkw", two.substr(0, two.size() - 100)},
      {"client.zkw", one},
      {"map.zkw", one},
      {"header2.zkw", two},
  };
  damages[2].bytes[3] = '\x7f';  // the header record far past the end
  damages[3].bytes[one.size() - 5] ^= 0x40;  // a map entry
  damages[4].bytes[44] ^= 0x10;  // the block count
  for (const Damage& d : damages) {
    ASSERT_TRUE(write_file(dir_.file(d.name), d.bytes));
    int16_t local = -1, remote = -1;
    const ZKW_STATUS local_open = open_remote(dir_.file(d.name), &local);
    const ZKW_STATUS remote_open = open_remote(url("ok", d.name), &remote);
    EXPECT_EQ(remote_open, local_open) << d.name;
    if (local_open == ZKW_OK && remote_open == ZKW_OK) {
      std::string from_disk, from_server;
      // The bytes are compared even when both reads fail, so the two sides must also deliver the
      // same amount before the failure.
      EXPECT_EQ(read_all(remote, &from_server), read_all(local, &from_disk)) << d.name;
      EXPECT_TRUE(from_server == from_disk) << d.name;
    }
    // Each handle is closed on its own, since a mismatch can leave just one of the two open.
    if (local >= 0) ZKW_CLOSE(local);
    if (remote >= 0) ZKW_CLOSE(remote);
  }
}

// Runs against a stock web server, so success doesn't depend on how the tests' own server answers.
// It needs no fixture and makes its own files.
TEST(RemoteLighttpd, ServesPlainAndCompressedFiles) {
  TempDir dir;
  const std::string text = sample_text(COMPRESSED_BYTES, 13);
  ASSERT_TRUE(make_compressed(dir.file("f.zkw"), REVARO_FLAG_FORMAT2, text));
  ASSERT_TRUE(make_compressed(dir.file("g.zkw"), 0, text));
  ASSERT_TRUE(write_file(dir.file("p.txt"), text));
  ASSERT_TRUE(write_file(dir.file("empty"), ""));
  // A second directory, so that what the server is given to work in stays apart from the files it
  // serves.
  TempDir work;
  ServerProcess server;
  std::string why;
  if (!server.start_lighttpd(dir.path(), work.path(), &why)) {
    GTEST_SKIP() << "no lighttpd: " << why;
  }
  // The first three hold the same text, so one expected value serves them all. The empty file is
  // the edge case: HTTP can satisfy no byte range of it, yet it must open and read as zero bytes.
  for (const char* name : {"f.zkw", "g.zkw", "p.txt", "empty"}) {
    int16_t handle = -1;
    ASSERT_EQ(open_remote(server.base() + "/" + name, &handle), ZKW_OK) << name;
    std::string got;
    EXPECT_EQ(read_all(handle, &got), ZKW_OK) << name;
    EXPECT_TRUE(got == (std::string(name) == "empty" ? std::string() : text)) << name;
    EXPECT_EQ(ZKW_CLOSE(handle), ZKW_OK);
  }
}

}  // namespace
}  // namespace revaro::test
