// The credentials and the region of S3 requests: the environment first
// (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_REGION,
// AWS_DEFAULT_REGION), then the profile AWS_PROFILE names (else "default")
// in ~/.aws/credentials and ~/.aws/config (or AWS_SHARED_CREDENTIALS_FILE
// and AWS_CONFIG_FILE).
#ifndef REVARO_REMOTE_REMOTE_CREDENTIALS_H
#define REVARO_REMOTE_REMOTE_CREDENTIALS_H

#include <cstddef>

namespace revaro {

constexpr size_t REMOTE_KEY_MAX = 256;
constexpr size_t REMOTE_TOKEN_MAX = 4096;

struct REMOTE_CREDENTIALS {
  char access_key[REMOTE_KEY_MAX];  // "" when none: requests go unsigned
  char secret_key[REMOTE_KEY_MAX];
  char token[REMOTE_TOKEN_MAX];     // "" when none
};

// Fills credentials from the sources above; all "" when none has them.
void remote_credentials(REMOTE_CREDENTIALS* credentials);

// The region of the sources above into out (size bytes); us-east-1 when
// none names one. False when it does not fit.
bool remote_region(char* out, size_t size);

}  // namespace revaro

#endif
