// Names of remote objects: http://, https:// and s3://BUCKET/KEY, and the
// request each comes to (address, host, path and region).
#ifndef REVARO_REMOTE_REMOTE_URL_H
#define REVARO_REMOTE_REMOTE_URL_H

#include <cstddef>
#include <cstdint>

namespace revaro {

// The longest address, host, path and region a target holds, with the
// terminating zero.
constexpr size_t REMOTE_ADDRESS_MAX = 4096;
constexpr size_t REMOTE_HOST_MAX = 512;
constexpr size_t REMOTE_REGION_MAX = 64;

// Whether name is one of a remote object (by its scheme alone).
bool remote_is_url(const char* name);

struct REMOTE_TARGET {
  char address[REMOTE_ADDRESS_MAX];  // what is requested
  char host[REMOTE_HOST_MAX];        // host[:port], as the Host header
  char path[REMOTE_ADDRESS_MAX];     // the address's encoded path
  char region[REMOTE_REGION_MAX];    // s3: the region that signs
  bool s3;                           // requests are signed for S3
};

// Fills target for name: an http(s) address as it is; s3://BUCKET/KEY at
// the endpoint of AWS_ENDPOINT_URL_S3 or AWS_ENDPOINT_URL (path style), else
// at BUCKET.s3.REGION.amazonaws.com, the region from AWS_REGION,
// AWS_DEFAULT_REGION, the profile's config, else us-east-1. False when name
// does not parse or does not fit.
bool remote_target(const char* name, REMOTE_TARGET* target);

// Appends text percent-encoded as a path of S3 (unreserved bytes and '/'
// kept) to out, which holds size bytes; false when it does not fit.
bool remote_encode_path(const char* text, char* out, size_t size);

}  // namespace revaro

#endif
