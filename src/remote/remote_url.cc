/*
 * Turns an object's name into the address, host, path and region of its request. remote_target
 * clears the target and splits an http(s) name as it stands, while s3_target encodes the key and
 * builds the address from a configured endpoint or the bucket's Amazon host. Copies are bounded,
 * and text that does not fit fails instead of being cut. After a false result the target may be
 * partly filled and must not be used.
 */
#include "remote/remote_url.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "remote/remote_credentials.h"

namespace revaro {

namespace {

constexpr char HTTP_PREFIX[] = "http://";
constexpr char HTTPS_PREFIX[] = "https://";
constexpr char S3_PREFIX[] = "s3://";

// Compares case, so a scheme in capitals is not recognized. A text shorter than the prefix ends
// the comparison at its zero.
bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

// Copies count bytes of text into out (size bytes) with a zero; false when
// they do not fit.
bool copy_part(const char* text, size_t count, char* out, size_t size) {
  // A count equal to size is refused too, as the zero needs a byte.
  if (count >= size) return false;
  std::memcpy(out, text, count);
  out[count] = '\0';
  return true;
}

// The host[:port] and path of an http(s) address.
bool split_address(const char* address, REMOTE_TARGET* target) {
  // The address must contain "://", or strstr returns null; both callers check the scheme first.
  const char* host = std::strstr(address, "://") + 3;
  const char* path = std::strchr(host, '/');
  const size_t host_length =
      path != nullptr ? static_cast<size_t>(path - host) : std::strlen(host);
  if (host_length == 0) return false;
  if (!copy_part(host, host_length, target->host, REMOTE_HOST_MAX)) {
    return false;
  }
  const char* at = std::strchr(target->host, '@');
  if (at != nullptr) return false;  // credentials in an address are refused
  const char* full = path != nullptr ? path : "/";
  const char* query = std::strchr(full, '?');
  // The query is left out of path but stays in address: after the scheme, h:9000/a/b?x=1 gives
  // host h:9000 and path /a/b.
  const size_t path_length =
      query != nullptr ? static_cast<size_t>(query - full) : std::strlen(full);
  return copy_part(full, path_length, target->path, REMOTE_ADDRESS_MAX);
}

// The S3 variable wins over the general one, and a variable set to nothing counts as unset. The
// text belongs to the environment and is not freed.
const char* endpoint() {
  constexpr const char* NAMES[] = {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"};
  for (const char* name : NAMES) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

bool s3_target(const char* name, REMOTE_TARGET* target) {
  const char* bucket = name + std::strlen(S3_PREFIX);
  const char* slash = std::strchr(bucket, '/');
  // Both bucket and key need at least one character: b/k passes, while b, /k and b/ are refused.
  if (slash == nullptr || slash == bucket || slash[1] == '\0') return false;
  const auto bucket_length = static_cast<size_t>(slash - bucket);
  char bucket_name[REMOTE_HOST_MAX];
  if (!copy_part(bucket, bucket_length, bucket_name, sizeof bucket_name)) {
    return false;
  }
  if (!remote_region(target->region, REMOTE_REGION_MAX)) return false;
  char key[REMOTE_ADDRESS_MAX];
  // remote_encode_path appends, so key must start as an empty string. It is given the text from
  // the slash on, so key begins with '/'.
  key[0] = '\0';
  if (!remote_encode_path(slash, key, sizeof key)) return false;
  target->s3 = true;
  int written = 0;
  if (const char* custom = endpoint()) {
    // Trailing slashes are dropped because the format adds its own; otherwise the path would start
    // with two.
    size_t length = std::strlen(custom);
    while (length > 0 && custom[length - 1] == '/') --length;
    written = std::snprintf(target->address, REMOTE_ADDRESS_MAX, "%.*s/%s%s",
                            static_cast<int>(length), custom, bucket_name, key);
    if (written <= 0 || static_cast<size_t>(written) >= REMOTE_ADDRESS_MAX) {
      return false;
    }
    // The scheme is tested before split_address, which relies on it. The bucket becomes the first
    // part of the path.
    return (starts_with(target->address, HTTP_PREFIX) ||
            starts_with(target->address, HTTPS_PREFIX)) &&
           split_address(target->address, target);
  }
  written = std::snprintf(target->host, REMOTE_HOST_MAX, "%s.s3.%s.amazonaws.com",
                          bucket_name, target->region);
  if (written <= 0 || static_cast<size_t>(written) >= REMOTE_HOST_MAX) {
    return false;
  }
  if (!copy_part(key, std::strlen(key), target->path, REMOTE_ADDRESS_MAX)) {
    return false;
  }
  written = std::snprintf(target->address, REMOTE_ADDRESS_MAX, "https://%s%s",
                          target->host, key);
  return written > 0 && static_cast<size_t>(written) < REMOTE_ADDRESS_MAX;
}

}  // namespace

bool remote_is_url(const char* name) {
  return name != nullptr &&
         (starts_with(name, HTTP_PREFIX) || starts_with(name, HTTPS_PREFIX) ||
          starts_with(name, S3_PREFIX));
}

bool remote_encode_path(const char* text, char* out, size_t size) {
  size_t length = std::strlen(out);
  constexpr char HEX[] = "0123456789ABCDEF";
  for (const char* p = text; *p != '\0'; ++p) {
    // Unsigned, so that bytes from 0x80 up give an index of 0 to 15 after the shift instead of a
    // negative one.
    const auto c = static_cast<unsigned char>(*p);
    const size_t needed = unreserved(c) || c == '/' ? 1 : 3;
    // Using >= keeps a byte for the zero: three bytes of "%20" fit in a size of 4, not 3. On
    // false, out may lack its zero.
    if (length + needed >= size) return false;
    if (needed == 1) {
      out[length++] = static_cast<char>(c);
    } else {
      // A space, 0x20, becomes "%20". A '%' is encoded too, so text already encoded would be
      // encoded twice.
      out[length++] = '%';
      out[length++] = HEX[c >> 4];
      out[length++] = HEX[c & 15];
    }
  }
  out[length] = '\0';
  return true;
}

bool remote_target(const char* name, REMOTE_TARGET* target) {
  // Leaves s3 false and region empty for http(s) names, which set neither.
  std::memset(target, 0, sizeof *target);
  if (!remote_is_url(name)) return false;
  if (starts_with(name, S3_PREFIX)) return s3_target(name, target);
  return copy_part(name, std::strlen(name), target->address,
                   REMOTE_ADDRESS_MAX) &&
         split_address(target->address, target);
}

}  // namespace revaro
