// s3:// names against s3rver on loopback: requests signed with the
// environment's keys or a profile's, path-style at the endpoint given, and
// refused (403) for keys the server does not know. (The signature itself is
// held to the published vectors in remote_sign_test.cc.)
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "remote/server_process.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

constexpr char BUCKET[] = "revaro-test";
// s3rver's own key pair.
constexpr char ACCESS_KEY[] = "S3RVER";
constexpr char SECRET_KEY[] = "S3RVER";
constexpr char REMOTE_VARIABLES[][32] = {
    "AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_S3", "AWS_REGION", "AWS_DEFAULT_REGION",
    "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
    "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE"};

// The variables of remote reading as a test sets them, all cleared after.
class RemoteEnvironment {
 public:
  RemoteEnvironment() {
    for (const char* name : REMOTE_VARIABLES) unsetenv(name);
  }
  ~RemoteEnvironment() {
    for (const char* name : REMOTE_VARIABLES) unsetenv(name);
  }
  void set(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
  }
};

std::string sample(size_t bytes) {
  std::mt19937 random(17);
  std::string text;
  while (text.size() < bytes) text += "record " + std::to_string(random() % 100000) + "\n";
  text.resize(bytes);
  return text;
}

ZKW_STATUS read_object(const std::string& name, std::string* out) {
  int16_t handle = -1;
  ZKW_STATUS status = revaro_open(&handle, name.c_str(), nullptr);
  if (status != ZKW_OK) return status;
  out->clear();
  std::string buffer(1 << 16, '\0');
  for (;;) {
    size_t done = 0;
    status = revaro_read64(handle, buffer.data(), buffer.size(), &done);
    if (status != ZKW_OK || done == 0) break;
    out->append(buffer.data(), done);
  }
  ZKW_CLOSE(handle);
  return status;
}

TEST(RemoteS3, ReadsSignedObjectsAndRefusesUnknownKeys) {
  TempDir data;
  ServerProcess server;
  std::string why;
  if (!server.start_s3rver(data.path(), BUCKET, &why)) {
    GTEST_SKIP() << "no S3 server: " << why;
  }
  TempDir local;
  const std::string text = sample(1 << 20);
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  options.flags = ZKW_FLAG_CREATE | ZKW_FLAG_WRITE | REVARO_FLAG_FORMAT2;
  int16_t handle = -1;
  ASSERT_EQ(revaro_open(&handle, local.file("f.zkw").c_str(), &options), ZKW_OK);
  ASSERT_EQ(revaro_write64(handle, text.data(), text.size()), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(handle), ZKW_OK);
  const std::string packed = read_file(local.file("f.zkw"));
  const std::string bucket_url = server.base() + "/" + BUCKET;
  ASSERT_TRUE(s3_put(bucket_url + "/dir/f.zkw", packed, ACCESS_KEY, SECRET_KEY));
  ASSERT_TRUE(s3_put(bucket_url + "/dir/plain%20name.txt", text, ACCESS_KEY, SECRET_KEY));

  const std::string credentials = local.file("credentials");
  std::ofstream(credentials) << "[default]\naws_access_key_id = nobody\n"
                             << "aws_secret_access_key = nothing\n\n[tests]\n"
                             << "aws_access_key_id = " << ACCESS_KEY << "\n"
                             << "aws_secret_access_key = " << SECRET_KEY << "\n";
  struct Case {
    const char* what;
    const char* access;
    const char* secret;
    const char* profile;  // with the credentials file, when not null
    ZKW_STATUS status;
  };
  const Case cases[] = {
      {"keys of the environment", ACCESS_KEY, SECRET_KEY, nullptr, ZKW_OK},
      {"keys of a profile", nullptr, nullptr, "tests", ZKW_OK},
      {"a key the server does not know", "UNKNOWN", SECRET_KEY, nullptr, ZKW_E_OPEN},
      {"the default profile's wrong keys", nullptr, nullptr, "default", ZKW_E_OPEN},
  };
  for (const Case& c : cases) {
    RemoteEnvironment environment;
    environment.set("AWS_ENDPOINT_URL", server.base());
    environment.set("AWS_REGION", "us-east-1");
    if (c.access != nullptr) {
      environment.set("AWS_ACCESS_KEY_ID", c.access);
      environment.set("AWS_SECRET_ACCESS_KEY", c.secret);
    }
    if (c.profile != nullptr) {
      environment.set("AWS_SHARED_CREDENTIALS_FILE", credentials);
      environment.set("AWS_PROFILE", c.profile);
    }
    for (const char* key : {"dir/f.zkw", "dir/plain name.txt"}) {
      std::string got;
      EXPECT_EQ(read_object(std::string("s3://") + BUCKET + "/" + key, &got), c.status)
          << c.what << " " << key;
      if (c.status == ZKW_OK) {
        EXPECT_TRUE(got == text) << c.what << " " << key;
      } else {
        REVARO_FAILURE failure{};
        revaro_last_failure(&failure);
        EXPECT_EQ(failure.error_number, EACCES) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace revaro::test
