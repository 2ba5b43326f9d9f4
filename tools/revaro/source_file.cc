#include "source_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "messages.h"
#include "revaro/revaro.h"
#include "status_text.h"

namespace revaro::cli {

namespace {

// A remote object: what the library finds at the name, its lengths from a
// handle, and a stat of a read-only regular file of its size.
bool inspect_remote(const LibPath& path, SourceFile* out, Damaged damaged) {
  REVARO_PROBE probe{};
  ZKW_STATUS status = revaro_probe(path.lib(), &probe);
  int16_t handle = -1;
  if (status == ZKW_OK) status = revaro_open(&handle, path.lib(), nullptr);
  int64_t logical = -1;
  int32_t physical = -1;
  if (status == ZKW_OK) status = revaro_length64(handle, &logical);
  if (status == ZKW_OK && probe.kind == REVARO_PROBE_COMPRESSED) {
    status = ZKW_PLENGTH(handle, &physical);
  }
  if (handle >= 0) ZKW_CLOSE(handle);
  if (status != ZKW_OK) {
    REVARO_FAILURE failure{};
    revaro_last_failure(&failure);
    const std::string cause = revaro_failure_text(&failure);
    say_error(path.shown(), status_text(status) + (cause.empty() ? "" : ": " + cause));
    return false;
  }
  out->kind = probe.kind == REVARO_PROBE_COMPRESSED ? ZKW_VERSION() : ZKW_KIND_PLAIN;
  out->logical = logical;
  out->physical = physical < 0 ? logical : physical;
  out->st = {};
  out->st.st_mode = S_IFREG | 0644;
  out->st.st_size = out->physical;
  out->probe = probe;
  if (out->damaged() && damaged == Damaged::refuse) {
    say_error(path.shown(), damage_text(out->probe, out->st.st_size));
    return false;
  }
  return true;
}

}  // namespace

bool inspect_source(const LibPath& path, bool follow_links, SourceFile* out,
                    SourceUse use, Damaged damaged) {
  if (path.remote()) return inspect_remote(path, out, damaged);
  const char* name = path.base().c_str();
  if (fstatat(path.dir_fd(), name, &out->st,
              follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    say_error(path.shown(), std::strerror(errno));
    return false;
  }
  if (S_ISLNK(out->st.st_mode)) {
    say_error(path.shown(), "is a symbolic link; give the file it points to");
    return false;
  }
  if (S_ISDIR(out->st.st_mode)) {
    say_error(path.shown(), std::strerror(EISDIR));
    return false;
  }
  if (!S_ISREG(out->st.st_mode)) {
    say_error(path.shown(), "not a regular file");
    return false;
  }
  if (out->st.st_size > std::numeric_limits<int32_t>::max() && use != SourceUse::wide) {
    say_error(path.shown(), "too large to store compressed (at most 2 GiB)");
    return false;
  }
  const int fd = openat(path.dir_fd(), name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    say_error(path.shown(), std::strerror(errno));
    return false;
  }
  close(fd);
  // Left as they are when ZKW_EXISTS cannot read the file.
  int32_t logical = -1;
  int32_t physical = -1;
  {
    WorkingDirectory inside(path);
    ZKW_EXISTS(path.lib(), &out->kind, &logical, &physical);
  }
  // A plain file past 32 bits, which ZKW_EXISTS cannot read, is one the
  // probe finds plain; its lengths are its size.
  if (out->kind == ZKW_KIND_MISSING &&
      out->st.st_size > std::numeric_limits<int32_t>::max()) {
    WorkingDirectory inside(path);
    REVARO_PROBE probe{};
    if (revaro_probe(path.lib(), &probe) == ZKW_OK &&
        probe.kind == REVARO_PROBE_PLAIN) {
      out->kind = ZKW_KIND_PLAIN;
    }
  }
  out->logical = logical < 0 ? out->st.st_size : logical;
  if (logical < 0 && out->kind > ZKW_KIND_PLAIN) {
    // A compressed file whose content passes 32 bits: its handle knows.
    WorkingDirectory inside(path);
    int16_t handle = -1;
    if (revaro_open(&handle, path.lib(), nullptr) == ZKW_OK) {
      int64_t length = -1;
      if (revaro_length64(handle, &length) == ZKW_OK) out->logical = length;
    }
    if (handle >= 0) ZKW_CLOSE(handle);
  }
  out->physical = physical < 0 ? out->st.st_size : physical;
  if (out->kind == ZKW_KIND_MISSING) {
    say_error(path.shown(), "cannot be read by the library");
    return false;
  }
  if (out->kind != ZKW_KIND_PLAIN || damaged == Damaged::take_plain) return true;
  ZKW_STATUS probed;
  {
    // After ZKW_EXISTS, which has put back what a crash left half done.
    WorkingDirectory inside(path);
    probed = revaro_probe(path.lib(), &out->probe);
  }
  if (probed != ZKW_OK) {
    say_error(path.shown(), status_text(probed));
    return false;
  }
  if (out->damaged() && damaged == Damaged::refuse) {
    say_error(path.shown(), damage_text(out->probe, out->st.st_size));
    return false;
  }
  return true;
}

}  // namespace revaro::cli
