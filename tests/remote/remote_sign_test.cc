// Signature Version 4 against the published example vectors.
#include <gtest/gtest.h>

#include <string>

#include "remote/remote_sign.h"

namespace revaro {
namespace {

struct SignCase {
  const char* what;
  SIGN_REQUEST request;
  SIGN_KEYS keys;
  const char* authorization;
};

TEST(RemoteSign, MatchesThePublishedExamples) {
  const SignCase cases[] = {
      {"S3 GET Object of the first ten bytes",
       {"GET",
        "/test.txt",
        {{"host", "examplebucket.s3.amazonaws.com"},
         {"range", "bytes=0-9"},
         {"x-amz-content-sha256", SIGN_EMPTY_PAYLOAD},
         {"x-amz-date", "20130524T000000Z"}},
        4,
        SIGN_EMPTY_PAYLOAD},
       {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
        "us-east-1", "s3", "20130524T000000Z"},
       "AWS4-HMAC-SHA256 "
       "Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
       "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
       "Signature="
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"the test suite's get-vanilla",
       {"GET",
        "/",
        {{"host", "example.amazonaws.com"}, {"x-amz-date", "20150830T123600Z"}},
        2,
        SIGN_EMPTY_PAYLOAD},
       {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1",
        "service", "20150830T123600Z"},
       "AWS4-HMAC-SHA256 "
       "Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request,"
       "SignedHeaders=host;x-amz-date,"
       "Signature="
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
  };
  for (const SignCase& c : cases) {
    char out[SIGN_HEADER_MAX];
    ASSERT_TRUE(sign_v4(c.request, c.keys, out, sizeof out)) << c.what;
    EXPECT_EQ(std::string(out), c.authorization) << c.what;
  }
}

TEST(RemoteSign, RefusesAnOutputTooSmall) {
  const SIGN_REQUEST request{"GET", "/", {{"host", "h"}}, 1, SIGN_EMPTY_PAYLOAD};
  const SIGN_KEYS keys{"A", "S", "r", "s3", "20130524T000000Z"};
  char out[40];
  EXPECT_FALSE(sign_v4(request, keys, out, sizeof out));
}

}  // namespace
}  // namespace revaro
