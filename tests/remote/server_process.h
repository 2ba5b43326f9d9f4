// Servers the remote tests start on loopback: the tests' own object server
// (object_server.py) and lighttpd, each serving a directory, stopped when
// the object goes.
#ifndef REVARO_TESTS_REMOTE_SERVER_PROCESS_H
#define REVARO_TESTS_REMOTE_SERVER_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace revaro::test {

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the object server over root; false (why in *why) when it cannot.
  bool start_object_server(const std::string& root, std::string* why);
  // Starts lighttpd over root with a configuration of its own in work;
  // false (why in *why) when it cannot.
  bool start_lighttpd(const std::string& root, const std::string& work,
                      std::string* why);

  // Starts s3rver (from npm, in tests/remote/node_modules) over root with
  // the bucket named; false (why in *why) when it cannot.
  bool start_s3rver(const std::string& root, const std::string& bucket,
                    std::string* why);

  int port() const { return port_; }
  // http://127.0.0.1:PORT
  std::string base() const;

 private:
  bool spawn(const std::vector<std::string>& argv, bool port_on_stdout,
             std::string* why);
  // Waits until the server started listens on port_; false when it ended.
  bool wait_listening(std::string* why);
  pid_t pid_ = -1;
  int port_ = 0;
};

// Whether an executable of name is on PATH.
bool on_path(const std::string& name);

// The body of a GET of url (through libcurl); empty on failure.
std::string http_get(const std::string& url);

// PUTs body at url signed for S3 with the key pair; whether it was taken.
bool s3_put(const std::string& url, const std::string& body,
            const std::string& access_key, const std::string& secret_key);

}  // namespace revaro::test

#endif
