// Signature Version 4 of S3 requests: the canonical request of a GET
// without a query, its string to sign and the Authorization header.
#ifndef REVARO_REMOTE_REMOTE_SIGN_H
#define REVARO_REMOTE_REMOTE_SIGN_H

#include <cstddef>
#include <cstdint>

namespace revaro {

// Hex of SHA-256 of the empty payload.
constexpr char SIGN_EMPTY_PAYLOAD[] =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The longest Authorization header, with its zero.
constexpr size_t SIGN_HEADER_MAX = 1024;
// Headers a request signs, at most.
constexpr size_t SIGN_HEADERS_MAX = 8;

struct SIGN_HEADER {
  const char* name;   // lower case
  const char* value;  // trimmed
};

struct SIGN_REQUEST {
  const char* method;         // "GET"
  const char* path;           // the encoded path, "/" at least
  SIGN_HEADER headers[SIGN_HEADERS_MAX];  // sorted by name, host among them
  size_t header_count;
  const char* payload_hash;   // SIGN_EMPTY_PAYLOAD or "UNSIGNED-PAYLOAD"
};

struct SIGN_KEYS {
  const char* access_key;
  const char* secret_key;
  const char* region;
  const char* service;    // "s3"
  const char* date_time;  // YYYYMMDDTHHMMSSZ, the request's x-amz-date
};

// The Authorization header's value for request into out (size bytes);
// false when it does not fit or hashing failed.
bool sign_v4(const SIGN_REQUEST& request, const SIGN_KEYS& keys, char* out,
             size_t size);

// The time of now as x-amz-date wants it (16 bytes and a zero).
constexpr size_t SIGN_DATE_SIZE = 17;
void sign_date_now(char out[SIGN_DATE_SIZE]);

}  // namespace revaro

#endif
