// Readers beside a live writer in other processes, on two threads each:
// every read gives bytes of one committed state. Each 4096-byte slot says
// which slot it is and in which commit it was last written; the writer's
// commits (overwrites, appends and cuts) follow a fixed sequence, so a
// reader knows every committed state and judges each read against all of
// them. Each reader makes a fixed number of reads, then reads on until the
// writer is gone, and once more.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/entry_support.h"

namespace revaro::test {
namespace {

constexpr int32_t kSlot = 4096;
// Slots at the start: more than the writer's pages hold back, so that its
// changes reach the file before the commit. Reads start at slots up to
// kSlots, past the end too.
constexpr int kFirstSlots = 80;
constexpr int kSlots = 96;
// Slots one read takes: it fits a call.
constexpr int kWindow = 15;
constexpr int kCommits = 60;

// The bytes of slot written in commit generation.
std::string slot_bytes(uint32_t slot, uint32_t generation) {
  std::string s(kSlot, '\0');
  uint32_t x = slot * 2654435761u ^ (generation + 1) * 40503u;
  for (int32_t i = 0; i < kSlot; ++i) {
    x = x * 1103515245u + 12345u;
    s[static_cast<size_t>(i)] = static_cast<char>(x >> 24);
  }
  std::memcpy(s.data(), &slot, 4);
  std::memcpy(s.data() + 4, &generation, 4);
  return s;
}

// The generation of each slot after each commit: state 0 is the file as
// made, state k the one commit k leaves. Commit k rewrites a few slots,
// every fifth one appends a slot and every seventh cuts two.
std::vector<std::vector<uint32_t>> committed_states() {
  std::vector<std::vector<uint32_t>> states;
  states.emplace_back(kFirstSlots, 0);
  uint32_t x = 7;
  for (uint32_t k = 1; k <= kCommits; ++k) {
    std::vector<uint32_t> next = states.back();
    for (auto& generation : next) {
      x = x * 1103515245u + 12345u;
      if ((x >> 16) % 4 != 0) generation = k;
    }
    if (k % 5 == 0 && next.size() < kSlots) next.push_back(k);
    if (k % 7 == 0) next.resize(next.size() - 2);
    states.push_back(next);
  }
  return states;
}

std::string state_bytes(const std::vector<uint32_t>& state) {
  std::string out;
  for (uint32_t slot = 0; slot < state.size(); ++slot) {
    out += slot_bytes(slot, state[slot]);
  }
  return out;
}

// Writes commits 1 to kCommits through a handle of its own: the changed
// slots in descending order with a small cache, so blocks reach the file
// long before the commit.
void run_writer(const std::string& path, int16_t flags) {
  int16_t h = -1;
  if (ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_WRITE | flags, ZKW_PLAIN, 1,
               512) != ZKW_OK) {
    _exit(2);
  }
  const auto states = committed_states();
  for (size_t k = 1; k < states.size(); ++k) {
    if (states[k].size() < states[k - 1].size() &&
        revaro_truncate(h, static_cast<int32_t>(states[k].size()) * kSlot) !=
            ZKW_OK) {
      _exit(6);
    }
    for (size_t slot = states[k].size(); slot-- > 0;) {
      if (slot < states[k - 1].size() && states[k][slot] == states[k - 1][slot])
        continue;
      const std::string bytes = slot_bytes(static_cast<uint32_t>(slot),
                                           states[k][slot]);
      if (ZKW_SEEK(h, static_cast<int32_t>(slot) * kSlot, ZKW_SEEK_SET,
                   nullptr) != ZKW_OK ||
          write_bytes(h, bytes) != ZKW_OK) {
        _exit(3);
      }
    }
    if (ZKW_FLUSH(h) != ZKW_OK) _exit(4);
  }
  _exit(ZKW_CLOSE(h) == ZKW_OK ? 0 : 5);
}

// Whether a read of a window at offset at gives state's bytes there.
bool matches(const std::string& state, size_t at, const std::string& read) {
  const size_t window = static_cast<size_t>(kWindow) * kSlot;
  if (at >= state.size()) return read.empty();
  return state.compare(at, window, read) == 0 &&
         read.size() == std::min(window, state.size() - at);
}

// Opens a reader: with threads, one that reads a compressed file ahead.
ZKW_STATUS open_reader(const std::string& path, int32_t threads,
                       int16_t* handle) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.cache_kb = 64;
  o.cache_block_size = threads > 0 ? 16384 : 512;
  o.threads = threads;
  return revaro_open(handle, path.c_str(), &o);
}

// Reads made by each reader thread whatever the writer's pace.
constexpr uint32_t kReads = 300;

// Reads kReads windows of the file, then more until the writer is gone
// (its end of the pipe closes), then once more; each read must be of a
// committed state, and the last of the last one. 0 when all were, else the
// exit code names the fault.
int run_reader(const std::string& path, bool long_lived, int32_t threads,
               int gone) {
  std::vector<std::string> states;
  for (const auto& s : committed_states()) states.push_back(state_bytes(s));
  int16_t kept = -1;
  if (long_lived && open_reader(path, threads, &kept) != ZKW_OK) return 10;
  if (fcntl(gone, F_SETFL, O_NONBLOCK) != 0) return 17;
  bool last = false;
  uint32_t turn = 0;
  for (bool writer_gone = false, final = false; !final; ++turn) {
    char c;
    final = writer_gone;
    writer_gone = turn >= kReads && read(gone, &c, 1) == 0;
    int16_t h = kept;
    if (!long_lived) {
      const ZKW_STATUS opened = open_reader(path, threads, &h);
      if (opened != ZKW_OK) {
        REVARO_FAILURE f;
        revaro_last_failure(&f);
        fprintf(stderr, "open status %d: %s\n", opened, revaro_failure_text(&f));
        return 11;
      }
    }
    // One call, one commit.
    // Reading ahead follows a reader that goes on where it stopped.
    const uint32_t step = threads > 0 ? kWindow : 7;
    const int32_t at = static_cast<int32_t>(turn * step % kSlots) * kSlot;
    std::string bytes(kWindow * kSlot, '\0');
    int32_t done = 0;
    ZKW_STATUS status = ZKW_SEEK(h, at, ZKW_SEEK_SET, nullptr);
    if (status == ZKW_OK) {
      status = ZKW_READ(h, bytes.data(), kWindow * kSlot, &done);
    }
    if (status != ZKW_OK) {
      fprintf(stderr, "at slot %d status %d\n", at / kSlot, status);
      return 12;
    }
    bytes.resize(static_cast<size_t>(done));
    bool found = false;
    for (const std::string& state : states) {
      found = found || matches(state, static_cast<size_t>(at), bytes);
    }
    if (!found) {
      fprintf(stderr, "at slot %d read %zu:", at / kSlot, bytes.size());
      for (size_t i = 0; i < bytes.size(); i += kSlot) {
        uint32_t sl, g;
        memcpy(&sl, bytes.data() + i, 4);
        memcpy(&g, bytes.data() + i + 4, 4);
        fprintf(stderr, " %u/%u%s", sl, g,
                bytes.compare(i, kSlot, slot_bytes(sl, g)) == 0 ? "" : "!");
      }
      fprintf(stderr, "\n");
      return 13;
    }
    last = matches(states.back(), static_cast<size_t>(at), bytes);
    if (!long_lived && ZKW_CLOSE(h) != ZKW_OK) return 15;
  }
  fprintf(stderr, "reader: %u reads, 0 wrong, 0 refused\n", turn);
  // After the writer's last commit every reader reads it.
  return last ? 0 : 16;
}

struct Case {
  const char* name;
  bool long_lived;
  int16_t flags;        // of the writer's open
  int16_t compression;  // of the file
  int16_t block_size;
  int16_t create_flags;  // of the file's creation beside ZKW_FLAG_CREATE
  int32_t threads = 0;   // readers' read-ahead threads
};

// The file's bytes in state 0.
std::string first_state() { return state_bytes(committed_states()[0]); }

void make_slots(const std::string& path, const Case& c) {
  const int16_t h = must_open(path, ZKW_FLAG_CREATE | c.create_flags,
                              c.compression, 64, c.block_size);
  ASSERT_EQ(write_bytes(h, first_state()), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

class ReadersBesideAWriter : public ::testing::TestWithParam<Case> {};

TEST_P(ReadersBesideAWriter, ReadOnlyCommittedStates) {
  TempDir dir;
  const std::string path = dir.file("slots");
  make_slots(path, GetParam());
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::vector<pid_t> readers;
  for (int i = 0; i < 3; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipe_fds[1]);
      // Two threads of the process read, each through handles of its own.
      int other = 0;
      const int second = dup(pipe_fds[0]);
      std::thread beside([&] {
        other = run_reader(path, GetParam().long_lived, GetParam().threads,
                           second);
      });
      const int mine = run_reader(path, GetParam().long_lived,
                                  GetParam().threads, pipe_fds[0]);
      beside.join();
      _exit(mine != 0 ? mine : other);
    }
    readers.push_back(pid);
  }
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(pipe_fds[0]);
    run_writer(path, GetParam().flags);
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);  // the writer's copy closes when it exits
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const pid_t pid : readers) {
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "reader fault";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadersBesideAWriter,
    ::testing::Values(
        Case{"plain_fresh", false, 0, ZKW_PLAIN, 512, 0},
        Case{"plain_kept", true, 0, ZKW_PLAIN, 512, 0},
        Case{"plain_kept_durable", true, ZKW_FLAG_DURABLE, ZKW_PLAIN, 512, 0},
        Case{"b512_fresh", false, 0, ZKW_COMPRESSED, 512, 0},
        Case{"b512_kept", true, 0, ZKW_COMPRESSED, 512, 0},
        Case{"b16384_kept", true, 0, ZKW_COMPRESSED, 16384, 0},
        Case{"b512_sums_kept", true, 0, ZKW_COMPRESSED, 512,
             ZKW_FLAG_CHECKSUMS},
        Case{"b16384_sums_fresh_durable", false, ZKW_FLAG_DURABLE,
             ZKW_COMPRESSED, 16384, ZKW_FLAG_CHECKSUMS},
        Case{"b16384_ahead_kept", true, 0, ZKW_COMPRESSED, 16384, 0, 2},
        Case{"b16384_sums_ahead_fresh", false, 0, ZKW_COMPRESSED, 16384,
             ZKW_FLAG_CHECKSUMS, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A writer that dies in the middle of a transaction leaves its changes in
// the file and the old bytes in the journal: a handle kept open reads the
// last commit before anyone rolls back, and so does the next one opened,
// which rolls back; the kept one reads on after it.
TEST(ReaderAfterACrash, ReadsTheLastCommitBeforeAndAfterTheRollBack) {
  TempDir dir;
  const std::string path = dir.file("slots");
  // More pages than the writer holds back, so that changes reach the file.
  constexpr int kMany = 96;
  const std::string committed =
      state_bytes(std::vector<uint32_t>(kMany, 0));
  make_file(path, committed, ZKW_PLAIN);
  const int16_t reader = must_open(path, 0, ZKW_PLAIN);
  ZKW_STATUS status = ZKW_OK;
  ASSERT_EQ(read_all(reader, &status), committed);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int16_t h = -1;
    if (ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_WRITE, ZKW_PLAIN, 1, 512) !=
        ZKW_OK) {
      _exit(2);
    }
    for (int32_t slot = kMany; slot-- > 0;) {
      ZKW_SEEK(h, slot * kSlot, ZKW_SEEK_SET, nullptr);
      if (write_bytes(h, slot_bytes(static_cast<uint32_t>(slot), 99)) !=
          ZKW_OK) {
        _exit(3);
      }
    }
    _exit(0);  // no commit, no close
  }
  int exit_status = 0;
  ASSERT_EQ(waitpid(writer, &exit_status, 0), writer);
  ASSERT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0);
  ASSERT_NE(read_file(path), committed);  // the crash left changes behind
  EXPECT_EQ(read_all(reader, &status), committed);
  EXPECT_EQ(status, ZKW_OK);
  const int16_t next = must_open(path, 0, ZKW_PLAIN);
  EXPECT_EQ(read_file(path), committed);  // rolled back by the open
  EXPECT_EQ(read_all(next, &status), committed);
  EXPECT_EQ(read_all(reader, &status), committed);
  EXPECT_EQ(status, ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(next), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(reader), ZKW_OK);
}

}  // namespace
}  // namespace revaro::test
