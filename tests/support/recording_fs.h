// A STORE_FS over the real file system for tests: while an instance lives
// the pager uses it; it records every change it makes to a file (writes,
// cuts, creations, removals, syncs) so that crash states can be replayed,
// and it fails a chosen call.
#ifndef REVARO_TESTS_SUPPORT_RECORDING_FS_H
#define REVARO_TESTS_SUPPORT_RECORDING_FS_H

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace revaro::test {

// One recorded change. For kWrite: bytes at offset; kTruncate: the size
// offset; kCreate: the file made or emptied; kSync: the file's bytes made
// durable; kSyncDirectory: the names in path's directory made durable.
struct FsChange {
  enum Kind { kWrite, kTruncate, kCreate, kRemove, kSync, kSyncDirectory };
  Kind kind;
  std::string path;
  int64_t offset = 0;
  std::string bytes;
};

class RecordingFs {
 public:
  RecordingFs();
  ~RecordingFs();
  RecordingFs(const RecordingFs&) = delete;
  RecordingFs& operator=(const RecordingFs&) = delete;

  const std::vector<FsChange>& changes() const { return changes_; }
  // Makes the nth call from now fail (1 is the next; 0 disarms); calls()
  // counts the calls made so far.
  void fail_nth(long n);
  long calls() const { return calls_; }
  // Counts calls of the sync slots.
  long syncs() const { return syncs_; }

  // Implementation state reached by the table's functions.
  std::vector<FsChange> changes_;
  long calls_ = 0;
  long fail_at_ = 0;
  long syncs_ = 0;
};

// What a crash leaves of the recorded changes: the first cut of them, the
// last of those cut to its first torn bytes (when torn is above 0), and
// the ones listed in dropped lost.
struct CrashState {
  size_t cut;
  size_t torn = 0;
  std::set<size_t> dropped;
};

// Applies the changes a crash leaves onto the files under to_dir, which
// already hold the starting state; paths under from_dir are taken to the
// same names under to_dir.
void replay(const std::vector<FsChange>& changes, const CrashState& crash,
            const std::string& from_dir, const std::string& to_dir);

// Indices of the changes before cut that a power loss at cut could lose:
// writes, cuts and creations of a file after its last sync, and removals
// and creations after the last sync of their directory.
std::vector<size_t> unsynced_changes(const std::vector<FsChange>& changes,
                                     size_t cut);

// The crash states at cut: the changes before it whole; with the last of
// them a write of more than one byte, that write torn in half; and with
// durable commits, three draws (from rng) of the unsynced changes lost.
std::vector<CrashState> crash_states_at(const std::vector<FsChange>& changes,
                                        size_t cut, bool durable,
                                        std::mt19937& rng);

// The last commit a crash at cut keeps: the last i with commit_ends[i] at
// or before cut (commit_ends[0] is the start).
size_t commit_kept_at(const std::vector<size_t>& commit_ends, size_t cut);

// Puts bytes into path keeping the file itself (its identity); false when
// it could not.
bool overwrite_in_place(const std::string& path, const std::string& bytes);

// Every crash state of changes (crash_states_at at each cut, drawn from one
// fixed seed), each made on path under dir: the file put back to start in
// place, journal removed, the state's changes applied; then judge(cut,
// crash). The number of states, or -1 when the file could not be put back.
long replay_every_cut(
    const std::vector<FsChange>& changes, bool durable, const std::string& dir,
    const std::string& path, const std::string& journal,
    const std::string& start,
    const std::function<void(size_t cut, const CrashState& crash)>& judge);

}  // namespace revaro::test

#endif
