#include "remote/server_process.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace revaro::test {

namespace {

// Tries to connect to port on loopback: whether something listens.
bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up =
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

// A port free now on loopback.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

size_t keep_body(char* bytes, size_t size, size_t count, void* context) {
  static_cast<std::string*>(context)->append(bytes, size * count);
  return size * count;
}

size_t give_body(char* bytes, size_t size, size_t count, void* context) {
  auto* left = static_cast<std::string*>(context);
  const size_t n = std::min(left->size(), size * count);
  std::memcpy(bytes, left->data(), n);
  left->erase(0, n);
  return n;
}

}  // namespace

bool s3_put(const std::string& url, const std::string& body,
            const std::string& access_key, const std::string& secret_key) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  std::string left = body;
  std::string ignored;
  curl_slist* headers = curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
  const std::string user = access_key + ":" + secret_key;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, give_body);
  curl_easy_setopt(curl, CURLOPT_READDATA, &left);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ignored);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
  curl_easy_setopt(curl, CURLOPT_USERPWD, user.c_str());
  long status = 0;
  const bool sent = curl_easy_perform(curl) == CURLE_OK &&
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return sent && status == 200;
}

bool on_path(const std::string& name) {
  const std::string command = "command -v " + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string http_get(const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(curl) != CURLE_OK) body.clear();
  curl_easy_cleanup(curl);
  return body;
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string ServerProcess::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

bool ServerProcess::spawn(const std::vector<std::string>& argv,
                          bool port_on_stdout, std::string* why) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    *why = "no pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr,
                                    args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (failed != 0) {
    pid_ = -1;
    ::close(pipe_fds[0]);
    *why = argv[0] + " did not start";
    return false;
  }
  if (port_on_stdout) {
    // The server prints its port (alone, or after the last ':' of its first
    // line) once it listens.
    std::FILE* out = ::fdopen(pipe_fds[0], "r");
    char line[256] = "";
    if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr) line[0] = '\0';
    if (out != nullptr) std::fclose(out);
    const char* colon = std::strrchr(line, ':');
    const int port = std::atoi(colon != nullptr ? colon + 1 : line);
    port_ = port;
    if (port_ == 0) *why = argv[0] + " gave no port";
    return port_ != 0;
  }
  ::close(pipe_fds[0]);
  return true;
}

bool ServerProcess::start_object_server(const std::string& root,
                                        std::string* why) {
  if (!on_path("python3")) {
    *why = "python3 is not installed";
    return false;
  }
  const std::string script =
      std::string(REVARO_SOURCE_DIR) + "/tests/remote/object_server.py";
  return spawn({"python3", script, root}, true, why);
}

bool ServerProcess::start_s3rver(const std::string& root,
                                 const std::string& bucket, std::string* why) {
  const std::string program =
      std::string(REVARO_SOURCE_DIR) + "/tests/remote/node_modules/.bin/s3rver";
  if (::access(program.c_str(), X_OK) != 0 || !on_path("node")) {
    *why = "s3rver is not installed (see README: Remote files)";
    return false;
  }
  port_ = free_port();
  return spawn({program, "-s", "-d", root, "-a", "127.0.0.1", "-p",
                std::to_string(port_), "--configure-bucket", bucket},
               false, why) &&
         wait_listening(why);
}

bool ServerProcess::start_lighttpd(const std::string& root,
                                   const std::string& work, std::string* why) {
  if (!on_path("lighttpd")) {
    *why = "lighttpd is not installed (Debian: lighttpd)";
    return false;
  }
  port_ = free_port();
  const std::string config = work + "/lighttpd.conf";
  std::ofstream(config) << "server.document-root = \"" << root << "\"\n"
                        << "server.bind = \"127.0.0.1\"\n"
                        << "server.port = " << port_ << "\n"
                        << "server.errorlog = \"" << work << "/error.log\"\n"
                        << "server.modules = (\"mod_accesslog\")\n"
                        << "accesslog.filename = \"" << work
                        << "/access.log\"\n";
  return spawn({"lighttpd", "-D", "-f", config}, false, why) &&
         wait_listening(why);
}

bool ServerProcess::wait_listening(std::string* why) {
  // Until it listens, or it ended.
  for (;;) {
    if (listening(port_)) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *why = "the server ended at its start";
      return false;
    }
    ::usleep(10000);
  }
}

}  // namespace revaro::test
