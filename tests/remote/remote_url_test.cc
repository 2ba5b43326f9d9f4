// Remote names and where their requests go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "remote/remote_url.h"

namespace revaro {
namespace {

// Sets a variable for the life of the object, restoring it after.
class EnvSetting {
 public:
  EnvSetting(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvSetting() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

TEST(RemoteUrl, KnowsRemoteNamesByScheme) {
  EXPECT_TRUE(remote_is_url("http://h/f"));
  EXPECT_TRUE(remote_is_url("https://h/f"));
  EXPECT_TRUE(remote_is_url("s3://b/k"));
  EXPECT_FALSE(remote_is_url("http:/h/f"));
  EXPECT_FALSE(remote_is_url("data/http://x"));
  EXPECT_FALSE(remote_is_url("S3://b/k"));
}

TEST(RemoteUrl, AddressesS3ObjectsByEndpointOrRegion) {
  struct Case {
    const char* name;
    const char* endpoint;
    const char* address;
    const char* host;
    const char* path;
  };
  const Case cases[] = {
      {"s3://bucket/dir/a b.zkw", "http://127.0.0.1:9000/",
       "http://127.0.0.1:9000/bucket/dir/a%20b.zkw", "127.0.0.1:9000",
       "/bucket/dir/a%20b.zkw"},
      {"s3://bucket/k+1", nullptr, "https://bucket.s3.eu-west-2.amazonaws.com/k%2B1",
       "bucket.s3.eu-west-2.amazonaws.com", "/k%2B1"},
  };
  const EnvSetting region("AWS_REGION", "eu-west-2");
  const EnvSetting s3_endpoint("AWS_ENDPOINT_URL_S3", nullptr);
  for (const Case& c : cases) {
    const EnvSetting endpoint("AWS_ENDPOINT_URL", c.endpoint);
    REMOTE_TARGET target;
    ASSERT_TRUE(remote_target(c.name, &target)) << c.name;
    EXPECT_TRUE(target.s3);
    EXPECT_STREQ(target.address, c.address);
    EXPECT_STREQ(target.host, c.host);
    EXPECT_STREQ(target.path, c.path);
    EXPECT_STREQ(target.region, "eu-west-2");
  }
}

TEST(RemoteUrl, RefusesNamesWithoutAnObject) {
  REMOTE_TARGET target;
  for (const char* name : {"s3://bucket", "s3://bucket/", "s3:///key",
                           "http://", "http://user@host/f", "file:///etc"}) {
    EXPECT_FALSE(remote_target(name, &target)) << name;
  }
}

}  // namespace
}  // namespace revaro
