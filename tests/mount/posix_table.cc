// A table of file system cases, each a short sequence of calls and what it
// observes, printed one line per case:
//   posix_table DIR
// Each case runs in a fresh directory under DIR. The lines hold no inode
// numbers or clock readings, only what a program may rely on (modes, link
// counts, sizes, errors, whether two readings agree, times set by the case
// itself), so the table run on a local directory and on a mount gives the
// same lines wherever the mount behaves as a file system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A time no case leaves by accident: 2001-09-09 01:46:40 UTC.
constexpr time_t SET_TIME = 1000000000;

// Times from here on are taken as a time of the run (the machine's clock
// may be stepped while it runs): 2020-09-13.
constexpr time_t RECENT = 1600000000;

std::string error_name(int error) {
  if (error == 0) return "0";
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

// "0" for a call that succeeded, else the name of its errno.
std::string result(int returned) { return error_name(returned < 0 ? errno : 0); }

// A file's time as the cases compare it: "set" for SET_TIME, "now" for a
// time of this run, the seconds otherwise (as a zeroed status shows 0).
std::string time_text(const struct timespec& t) {
  if (t.tv_sec == SET_TIME) return "set";
  if (t.tv_sec >= RECENT) return "now";
  return std::to_string(t.tv_sec);
}

// What a status says that does not depend on where the file lives.
std::string status_text(const struct stat& st) {
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode));
  // A directory's size is its file system's business.
  const std::string size = S_ISDIR(st.st_mode) ? "" : " size=" + std::to_string(st.st_size);
  return std::string("mode=") + mode + " nlink=" + std::to_string(st.st_nlink) + size +
         " mtime=" + time_text(st.st_mtim) +
         " ctime=" + time_text(st.st_ctim);
}

std::string fstat_text(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "fstat=" + error_name(errno);
  return status_text(st);
}

std::string stat_text(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "stat=" + error_name(errno);
  return status_text(st);
}

// Whether fd and path are one file, as the inode numbers say.
std::string same_file(int fd, const std::string& path) {
  struct stat a, b;
  if (fstat(fd, &a) != 0 || stat(path.c_str(), &b) != 0) return "same=" + error_name(errno);
  return std::string("same=") + (a.st_ino == b.st_ino && a.st_ino != 0 ? "yes" : "no");
}

std::string write_bytes(int fd, size_t count, char fill = 'x') {
  const std::string data(count, fill);
  const ssize_t n = write(fd, data.data(), data.size());
  if (n < 0) return "write=" + error_name(errno);
  return n == static_cast<ssize_t>(count) ? "" : "write=" + std::to_string(n);
}

// The file's content in short: its length and whether it is all fill.
std::string content_text(const std::string& path, char fill) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "open=" + error_name(errno);
  std::string all;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
  close(fd);
  const bool uniform = all.find_first_not_of(fill) == std::string::npos;
  return "length=" + std::to_string(all.size()) + (uniform ? "" : " mixed");
}

void set_times(const std::string& path) {
  const struct timespec times[2] = {{SET_TIME, 0}, {SET_TIME, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// ---- the cases; each gets its own empty directory d (no trailing '/') ----

// The status of a file open for writing right after it was cut to length
// (through its descriptor, or with by_name through its name), and of its
// name after the close.
std::string truncated_status(const std::string& d, mode_t mode, size_t written,
                             off_t length, bool by_name) {
  const std::string f = d + "/f";
  const int fd = open(f.c_str(), O_CREAT | O_RDWR, mode);
  const std::string wrote = write_bytes(fd, written);
  const std::string cut =
      result(by_name ? truncate(f.c_str(), length) : ftruncate(fd, length));
  const std::string out = join({wrote, "truncate=" + cut, fstat_text(fd), same_file(fd, f)});
  close(fd);
  return join({out, "path:", stat_text(f)});
}

std::string ftruncate_down(const std::string& d) {
  return truncated_status(d, 0644, 5000, 100, false);
}

std::string ftruncate_up(const std::string& d) {
  return truncated_status(d, 0640, 100, 70000, false);
}

std::string truncate_path_open(const std::string& d) {
  return truncated_status(d, 0600, 3000, 10, true);
}

// A file removed while open keeps its content and shows no links.
std::string fstat_unlinked(const std::string& d) {
  const std::string f = d + "/f";
  const int fd = open(f.c_str(), O_CREAT | O_RDWR, 0644);
  const std::string wrote = write_bytes(fd, 10);
  const std::string removed = result(unlink(f.c_str()));
  const std::string before = fstat_text(fd);
  const std::string more = write_bytes(fd, 20);
  const std::string after = fstat_text(fd);
  const struct timespec times[2] = {{SET_TIME, 0}, {SET_TIME, 0}};
  const std::string changed = "fchmod=" + result(fchmod(fd, 0600)) +
                              " futimens=" + result(futimens(fd, times));
  const std::string changed_status = fstat_text(fd);
  char buffer[64] = {};
  const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
  const std::string closed = result(close(fd));
  return join({wrote, "unlink=" + removed, before, more, "then", after, changed,
               changed_status, "read=" + std::to_string(n), "close=" + closed, stat_text(f)});
}

// The directory of a file removed while open can be removed.
std::string unlinked_then_rmdir(const std::string& d) {
  const std::string sub = d + "/sub";
  const std::string f = sub + "/f";
  mkdir(sub.c_str(), 0755);
  const int fd = open(f.c_str(), O_CREAT | O_RDWR, 0644);
  const std::string wrote = write_bytes(fd, 10);
  const std::string removed = result(unlink(f.c_str()));
  const std::string gone = result(rmdir(sub.c_str()));
  const std::string more = write_bytes(fd, 20);
  const std::string closed = result(close(fd));
  return join({wrote, "unlink=" + removed, "rmdir=" + gone, more, "close=" + closed});
}

// A file replaced by a rename while open keeps its content for its reader.
std::string renamed_over_open(const std::string& d) {
  const std::string a = d + "/a", b = d + "/b";
  const int fd = open(a.c_str(), O_CREAT | O_RDWR, 0644);
  const std::string wrote = write_bytes(fd, 100, 'a');
  const int other = open(b.c_str(), O_CREAT | O_WRONLY, 0644);
  const std::string wrote_b = write_bytes(other, 50, 'b');
  close(other);
  const std::string moved = result(rename(b.c_str(), a.c_str()));
  const std::string old_status = fstat_text(fd);
  const std::string more = write_bytes(fd, 10, 'a');
  const std::string closed = result(close(fd));
  return join({wrote, wrote_b, "rename=" + moved, old_status, more, "close=" + closed,
               "a:", content_text(a, 'b')});
}

// mkdir and file creation take the caller's umask.
std::string umask_of_caller(const std::string& d) {
  std::string out;
  const mode_t masks[] = {002, 077, 0};
  for (size_t i = 0; i < sizeof masks / sizeof masks[0]; ++i) {
    const mode_t old = umask(masks[i]);
    const std::string sub = d + "/d" + std::to_string(i);
    const std::string f = d + "/f" + std::to_string(i);
    const std::string made = result(mkdir(sub.c_str(), 0777));
    const int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0666);
    close(fd);
    umask(old);
    struct stat sd = {}, sf = {};
    lstat(sub.c_str(), &sd);
    lstat(f.c_str(), &sf);
    char text[96];
    std::snprintf(text, sizeof text, "umask=%03o mkdir=%s dir=%o file=%o",
                  static_cast<unsigned>(masks[i]), made.c_str(),
                  static_cast<unsigned>(sd.st_mode & 07777),
                  static_cast<unsigned>(sf.st_mode & 07777));
    out = join({out, text});
  }
  return out;
}

// A new hard link shows at once on the first name: link count and change
// time, the same through both names.
std::string link_counts(const std::string& d) {
  const std::string a = d + "/a", b = d + "/b";
  const int fd = open(a.c_str(), O_CREAT | O_WRONLY, 0644);
  const std::string wrote = write_bytes(fd, 10);
  close(fd);
  struct stat before;
  stat(a.c_str(), &before);  // the name's status, now remembered
  set_times(a);
  const std::string linked = result(link(a.c_str(), b.c_str()));
  struct stat sa = {}, sb = {};
  stat(a.c_str(), &sa);
  stat(b.c_str(), &sb);
  const bool same_ctime =
      sa.st_ctim.tv_sec == sb.st_ctim.tv_sec && sa.st_ctim.tv_nsec == sb.st_ctim.tv_nsec;
  const std::string after_link = "a.nlink=" + std::to_string(sa.st_nlink) +
                                 " b.nlink=" + std::to_string(sb.st_nlink) +
                                 " ctime=" + (same_ctime ? "same" : "differs");
  const std::string removed = result(unlink(b.c_str()));
  stat(a.c_str(), &sa);
  return join({wrote, "link=" + linked, after_link, "unlink=" + removed,
               "a.nlink=" + std::to_string(sa.st_nlink), "mtime=" + time_text(sa.st_mtim)});
}

// A file open under a name that is removed keeps its other link.
std::string unlinked_with_other_link(const std::string& d) {
  const std::string a = d + "/a", b = d + "/b";
  const int fd = open(a.c_str(), O_CREAT | O_RDWR, 0644);
  const std::string wrote = write_bytes(fd, 10);
  const std::string linked = result(link(a.c_str(), b.c_str()));
  const std::string removed = result(unlink(a.c_str()));
  const std::string status = fstat_text(fd);
  const std::string more = write_bytes(fd, 10);
  const std::string closed = result(close(fd));
  return join({wrote, "link=" + linked, "unlink=" + removed, status, more, "close=" + closed,
               "b:", content_text(b, 'x'), stat_text(b)});
}

// Writes through one name are read through the other.
std::string link_shares_content(const std::string& d) {
  const std::string a = d + "/a", b = d + "/b";
  int fd = open(a.c_str(), O_CREAT | O_WRONLY, 0644);
  const std::string wrote = write_bytes(fd, 1000, 'q');
  close(fd);
  const std::string linked = result(link(a.c_str(), b.c_str()));
  fd = open(b.c_str(), O_WRONLY | O_APPEND);
  const std::string more = write_bytes(fd, 500, 'q');
  close(fd);
  return join({wrote, "link=" + linked, more, "a:", content_text(a, 'q')});
}

// A named pipe is made, shows as one and carries bytes.
std::string fifo(const std::string& d) {
  const std::string p = d + "/p";
  const std::string made = result(mkfifo(p.c_str(), 0640));
  const int fd = open(p.c_str(), O_RDWR | O_NONBLOCK);
  const std::string opened = fd < 0 ? error_name(errno) : "0";
  std::string carried = "-";
  if (fd >= 0) {
    char byte = 0;
    if (write(fd, "z", 1) == 1 && read(fd, &byte, 1) == 1) carried = std::string(1, byte);
    close(fd);
  }
  return join({"mkfifo=" + made, stat_text(p), "open=" + opened, "carried=" + carried,
               "unlink=" + result(unlink(p.c_str()))});
}

// A local socket bound at a name shows as one and takes a connection.
std::string unix_socket(const std::string& d) {
  const std::string p = d + "/s";
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (p.size() >= sizeof address.sun_path) return "path too long for a socket";
  std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
  const int server = socket(AF_UNIX, SOCK_DGRAM, 0);
  const std::string bound =
      result(bind(server, reinterpret_cast<struct sockaddr*>(&address), sizeof address));
  const int client = socket(AF_UNIX, SOCK_DGRAM, 0);
  const std::string connected =
      result(connect(client, reinterpret_cast<struct sockaddr*>(&address), sizeof address));
  std::string carried = "-";
  char byte = 0;
  if (send(client, "k", 1, 0) == 1 && recv(server, &byte, 1, MSG_DONTWAIT) == 1) {
    carried = std::string(1, byte);
  }
  close(client);
  close(server);
  struct stat st = {};
  lstat(p.c_str(), &st);
  return join({"bind=" + bound, std::string("socket=") + (S_ISSOCK(st.st_mode) ? "yes" : "no"),
               "connect=" + connected, "carried=" + carried,
               "unlink=" + result(unlink(p.c_str()))});
}

// A device node is made with its numbers (EPERM alike without privileges).
std::string device_node(const std::string& d) {
  const std::string c = d + "/c";
  const std::string made = result(mknod(c.c_str(), S_IFCHR | 0600, makedev(1, 3)));
  struct stat st = {};
  if (lstat(c.c_str(), &st) != 0) return "mknod=" + made;
  return join({"mknod=" + made, stat_text(c), "rdev=" + std::to_string(major(st.st_rdev)) +
                                                  ":" + std::to_string(minor(st.st_rdev))});
}

// A directory's times set while a file in it is open for writing stay as
// set after the file is written and closed.
std::string directory_times_kept(const std::string& d) {
  const std::string sub = d + "/sub";
  const std::string f = sub + "/f";
  mkdir(sub.c_str(), 0755);
  const int fd = open(f.c_str(), O_CREAT | O_RDWR, 0644);
  const std::string wrote = write_bytes(fd, 100000);
  set_times(sub);
  const std::string more = write_bytes(fd, 100000);
  const std::string synced = result(fsync(fd));
  const std::string closed = result(close(fd));
  // Reading and listing change nothing either.
  const std::string content = content_text(f, 'x');
  return join({wrote, more, "fsync=" + synced, "close=" + closed, content, "sub:", stat_text(sub)});
}

// The same when the file is closed before the directory's times are set,
// as an archiver sets them after the last file.
std::string directory_times_after_close(const std::string& d) {
  const std::string sub = d + "/sub";
  mkdir(sub.c_str(), 0755);
  for (int i = 0; i < 3; ++i) {
    const std::string f = sub + "/f" + std::to_string(i);
    const int fd = open(f.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    write_bytes(fd, 20000 * (i + 1));
    close(fd);
    set_times(f);
  }
  set_times(sub);
  const std::string f0 = stat_text(sub + "/f0");
  const std::string content = content_text(sub + "/f2", 'x');
  return join({"f0:", f0, "f2:", content, "sub:", stat_text(sub)});
}

// A file's times set through its descriptor before the last write stay
// unless written after; set after the last write, they stay.
std::string file_times_through_descriptor(const std::string& d) {
  const std::string f = d + "/f";
  const int fd = open(f.c_str(), O_CREAT | O_RDWR, 0644);
  const std::string wrote = write_bytes(fd, 70000);
  const struct timespec times[2] = {{SET_TIME, 0}, {SET_TIME, 0}};
  const std::string set = result(futimens(fd, times));
  const std::string closed = result(close(fd));
  return join({wrote, "futimens=" + set, "close=" + closed, stat_text(f)});
}

// A directory renamed while a file in it is open for writing: the file
// keeps working under its new name.
std::string directory_renamed_while_open(const std::string& d) {
  const std::string sub = d + "/sub", moved = d + "/moved";
  mkdir(sub.c_str(), 0755);
  const int fd = open((sub + "/f").c_str(), O_CREAT | O_RDWR, 0644);
  const std::string wrote = write_bytes(fd, 3000);
  const std::string renamed = result(rename(sub.c_str(), moved.c_str()));
  const std::string more = write_bytes(fd, 4000);
  const std::string synced = result(fsync(fd));
  const std::string status = fstat_text(fd);
  const std::string closed = result(close(fd));
  return join({wrote, "rename=" + renamed, more, "fsync=" + synced, status,
               "close=" + closed, "f:", content_text(moved + "/f", 'x')});
}

// A file renamed while open for writing keeps working under its new name.
std::string file_renamed_while_open(const std::string& d) {
  const std::string a = d + "/a", b = d + "/b";
  const int fd = open(a.c_str(), O_CREAT | O_RDWR, 0644);
  const std::string wrote = write_bytes(fd, 3000);
  const std::string renamed = result(rename(a.c_str(), b.c_str()));
  const std::string more = write_bytes(fd, 4000);
  const std::string status = fstat_text(fd);
  const std::string closed = result(close(fd));
  return join({wrote, "rename=" + renamed, more, status, "close=" + closed, "b:",
               content_text(b, 'x'), "a:", stat_text(a)});
}

// O_TRUNC of a file with content, O_APPEND after it, O_EXCL on it.
std::string open_flags(const std::string& d) {
  const std::string f = d + "/f";
  int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0644);
  write_bytes(fd, 5000);
  close(fd);
  fd = open(f.c_str(), O_WRONLY | O_TRUNC);
  const std::string cut = fstat_text(fd);
  close(fd);
  fd = open(f.c_str(), O_WRONLY | O_APPEND);
  lseek(fd, 0, SEEK_SET);
  write_bytes(fd, 10);
  write_bytes(fd, 10);
  close(fd);
  const int excl = open(f.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
  const std::string refused = excl < 0 ? error_name(errno) : "0";
  if (excl >= 0) close(excl);
  return join({"trunc:", cut, "append:", content_text(f, 'x'), "excl=" + refused});
}

// Names of 251 to 255 bytes: created and written with a flush between,
// the directory listed while they are open (it holds the files and nothing
// else), then read back.
std::string long_names(const std::string& d) {
  std::string seen;
  std::vector<int> open_files;
  for (size_t length = 251; length <= 255; ++length) {
    const std::string f = d + "/" + std::string(length, 'n');
    const int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) return "open=" + error_name(errno);
    seen += join({write_bytes(fd, 3000), "fsync=" + result(fsync(fd)), write_bytes(fd, 3000)}) + " ";
    open_files.push_back(fd);
  }
  int names = 0;
  if (DIR* dir = opendir(d.c_str())) {
    while (const struct dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++names;
    }
    closedir(dir);
  }
  for (int fd : open_files) seen += " close=" + result(close(fd));
  for (size_t length = 251; length <= 255; ++length) {
    seen += " " + content_text(d + "/" + std::string(length, 'n'), 'x');
  }
  return join({seen, "names=" + std::to_string(names)});
}

struct Case {
  const char* name;
  std::function<std::string(const std::string&)> run;
};

const Case CASES[] = {
    {"ftruncate_down", ftruncate_down},
    {"ftruncate_up", ftruncate_up},
    {"truncate_path_open", truncate_path_open},
    {"fstat_unlinked", fstat_unlinked},
    {"unlinked_then_rmdir", unlinked_then_rmdir},
    {"renamed_over_open", renamed_over_open},
    {"umask_of_caller", umask_of_caller},
    {"link_counts", link_counts},
    {"unlinked_with_other_link", unlinked_with_other_link},
    {"link_shares_content", link_shares_content},
    {"fifo", fifo},
    {"unix_socket", unix_socket},
    {"device_node", device_node},
    {"directory_times_kept", directory_times_kept},
    {"directory_times_after_close", directory_times_after_close},
    {"file_times_through_descriptor", file_times_through_descriptor},
    {"directory_renamed_while_open", directory_renamed_while_open},
    {"file_renamed_while_open", file_renamed_while_open},
    {"open_flags", open_flags},
    {"long_names", long_names},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: posix_table DIR\n");
    return 2;
  }
  umask(022);
  const std::string root = argv[1];
  for (const Case& c : CASES) {
    const std::string d = root + "/" + c.name;
    if (mkdir(d.c_str(), 0755) != 0) {
      std::printf("%s: mkdir: %s\n", c.name, std::strerror(errno));
      continue;
    }
    std::printf("%s: %s\n", c.name, c.run(d).c_str());
    std::fflush(stdout);
  }
  return 0;
}
