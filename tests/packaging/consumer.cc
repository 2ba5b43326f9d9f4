// A C++ program of another project: every part of revaro.hpp in use, so
// that building it with the project's warnings as errors compiles each
// inline function of the headers. Writes, reads, streams, copies, converts,
// compacts and checks files under DIR.
#include <revaro/revaro.hpp>

#include "refuse.hpp"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace {

// With the 1024-byte blocks set below, 5000 bytes fill four blocks and leave 904 bytes in a fifth,
// so a partial last block is exercised too.
constexpr std::size_t kLength = 5000;  // several blocks

// Returns the exit status, so a check can report and leave main in one statement.
int fail(const std::string& what) {
  std::fprintf(stderr, "consumer: %s\n", what.c_str());
  return 1;
}

// The letters a to g repeat with period 7, which does not divide 1024: successive blocks start
// with a, c, e, g and b, so blocks swapped on the way would show in the comparison.
std::vector<std::byte> pattern() {
  std::vector<std::byte> data(kLength);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::byte>('a' + i % 7);
  }
  return data;
}

}  // namespace

// The function-level try sends any standard exception not caught further in to the handler at the
// end, which turns it into a message and status 1.
int main(int argc, char** argv) try {
  if (argc != 2) return fail("usage: consumer DIR");
  const std::filesystem::path dir = argv[1];
  const std::filesystem::path path = dir / "file.zkw";
  // A directory that is already there is no error, but its parent must exist.
  std::filesystem::create_directory(dir);
  const std::vector<std::byte> data = pattern();

  revaro::Options create;
  create.create = true;
  create.block_size = 1024;
  create.cache_kb = 4;
  create.checksums = true;
  {
    revaro::File file(path, create);
    file.write(data);
    // The literal "Z" holds two chars with its terminator; the count of 1 keeps the terminator out
    // of the file.
    file.write_at(0, std::as_bytes(std::span("Z", 1)));
    file.resize(kLength + 10);
    file.resize(kLength);
    // The position is still 5000 because neither write_at nor the two resizes may move it from
    // where write left it.
    if (file.tell() != kLength || file.size() != kLength || file.capacity() < kLength ||
        !file.writable()) {
      return fail("the written file's position, length or capacity is wrong");
    }
    file.flush();
    (void)file.physical_size();
    if (file.checksums() != revaro::Checksums::valid || file.free_space() != 0) {
      return fail("the written file's checksums or free space are wrong");
    }
    // Closing through moved shows that the open file went along with the move.
    revaro::File moved = std::move(file);
    moved.close();
  }

  std::vector<std::byte> expected = data;
  expected[0] = std::byte{'Z'};
  std::vector<std::byte> back(kLength);
  {
    revaro::File file;
    file.open(path);
    // The order of these calls matters: the seek puts the position at 5000, read then finds
    // nothing, and read_at fills the buffer from 0 without moving the position.
    if (file.seek(0, std::ios_base::end) != kLength || file.read(back) != 0 ||
        file.read_at(0, back) != kLength || file.tell() != kLength) {
      return fail("reading back is short");
    }
  }
  if (back != expected) return fail("the bytes read back differ");

  {
    revaro::ofstream out(dir / "text.zkw");
    out << "first line\n" << 42 << '\n';
    out.close();
    revaro::fstream both(dir / "text.zkw");
    std::string line;
    std::getline(both, line);
    // Without this seek the third line would not be sure to land after the 14 bytes already there.
    both.seekp(0, std::ios_base::end);
    both << "third\n";
    both.close();
    if (!both || line != "first line") return fail("the streams misread their file");
    revaro::ifstream in;
    in = revaro::ifstream(dir / "text.zkw", std::ios_base::in | std::ios_base::ate);
    // 20 is 11 bytes for "first line" and its newline, 3 for "42" and its newline, and 6 for
    // "third" and its newline.
    if (!in.is_open() || in.tellg() != std::streamoff{20}) {
      return fail("the stream did not open at the end");
    }
  }

  revaro::CopyOptions plain;
  plain.compressed = false;
  std::uint64_t seen = 0;
  // Returning true lets the copy go on; the last call must have reported all 5000 bytes for the
  // check below to pass.
  revaro::copy(path, dir / "copy.txt", plain, [&](const revaro::Progress& progress) {
    seen = progress.done;
    return true;
  });
  revaro::convert(dir / "copy.txt");
  revaro::compact(dir / "copy.txt");
  if (seen != kLength || revaro::kind_of(dir / "copy.txt") != revaro::Kind::compressed) {
    return fail("the copy is not what was asked for");
  }

  std::error_code code;
  // Returning false stops the copy, and this overload reports that in code instead of throwing.
  revaro::copy(path, dir / "stopped.zkw", {}, [](const revaro::Progress&) { return false; },
               code);
  if (code != revaro::errc::cancelled) return fail("a refused copy went on");
  revaro::convert(dir / "missing", {}, {}, code);
  revaro::compact(dir / "missing", {}, {}, code);
  if (!code) return fail("compacting nothing succeeded");

  const revaro::Info info = revaro::info(path);
  // The size here is the logical length, not the space taken on disk.
  if (info.kind != revaro::Kind::compressed || info.size != kLength ||
      !revaro::check(path).empty() ||
      !revaro::check(dir / "missing", {.expect_compressed = true}, code).empty()) {
    return fail("the file's description is wrong");
  }
  const revaro::Probe found = revaro::probe(path);
  if (found.kind != revaro::ProbeKind::compressed || found.cause != revaro::Cause::none ||
      found.expected || revaro::file_checksums(path) != revaro::Checksums::valid ||
      revaro::journal_name(path).native() != path.native() + ".rvj" ||
      !revaro::can_convert_in_place(path)) {
    return fail("the file's probe, checksums or names are wrong");
  }
  revaro::probe(dir / "missing", code);
  revaro::file_checksums(dir / "missing", code);
  revaro::journal_name("", code);
  if (!code) return fail("a journal name for no file");
  // A missing file is an answer of its own here, a kind like the others.
  if (revaro::kind_of(dir / "missing", code) != revaro::Kind::missing) {
    return fail("a missing file is not missing");
  }

  try {
    revaro::File missing(dir / "missing");
    return fail("opening a missing file succeeded");
  } catch (const revaro::error& e) {
    // Only one file is involved in an open, so the second path must be empty.
    if (e.code() != revaro::errc::open_failed || e.path1() != dir / "missing" ||
        !e.path2().empty() || std::string(e.what()).find("missing") == std::string::npos) {
      return fail(std::string("the error does not say what failed: ") + e.what());
    }
  }
  try {
    revaro::copy(dir / "missing", dir / "never.zkw");
    return fail("copying a missing file succeeded");
  } catch (const revaro::error& e) {
    // A copy's error carries source and destination in that order, joined by " to " in its text.
    if (e.path1() != dir / "missing" || e.path2() != dir / "never.zkw" ||
        std::string(e.what()).find(" to ") == std::string::npos) {
      return fail(std::string("the error does not name both files: ") + e.what());
    }
  }
  try {
    // No failing return is needed after this call, since refuse is declared never to return.
    consumer::refuse("move", path, dir / "moved.zkw");
  } catch (const revaro::error& e) {
    std::string text = "revaro: move ";
    text.append(path.string()).append(" to ").append((dir / "moved.zkw").string());
    // append returns the std::string itself, so this compares characters, not pointers.
    if (e.what() != text.append(": cancelled")) {
      return fail(std::string("the error's text is wrong: ") + e.what());
    }
  }
  std::printf("revaro %s (format %d) from C++: %zu bytes round trip\n", REVARO_VERSION_STRING,
              info.version, back.size());
  return 0;
} catch (const std::exception& e) {
  return fail(e.what());
}
