/*
 * Computes the Authorization value of AWS Signature Version 4. sign_v4 writes the canonical
 * request, hashes it, joins the hash with algorithm, time and scope into the string to sign, and
 * MACs that with a key derived from the secret, day, region and service. Each stage fills a buffer
 * of fixed size and the chain stops at the first failure, so nothing is allocated or kept between
 * calls. Without REVARO_HAVE_REMOTE the hashing helpers are stubs returning false, which makes
 * sign_v4 fail as well.
 */
#include "remote/remote_sign.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#if REVARO_HAVE_REMOTE
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#endif

namespace revaro {

namespace {

constexpr char ALGORITHM[] = "AWS4-HMAC-SHA256";
constexpr char TERMINATOR[] = "aws4_request";
// The canonical request and the string to sign, at most.
constexpr size_t CANONICAL_MAX = 16384;
constexpr size_t DIGEST_SIZE = 32;
constexpr size_t DIGEST_HEX_SIZE = 2 * DIGEST_SIZE + 1;
constexpr size_t DATE_LENGTH = 8;  // YYYYMMDD

// Appends printf output to out (size bytes, used bytes so far); false when
// it does not fit.
template <typename... Args>
bool append(char* out, size_t size, size_t* used, const char* format,
            Args... args) {
  const int written =
      std::snprintf(out + *used, size - *used, format, args...);
  // snprintf returns the length the whole text needs without its zero, so a result equal to the
  // room left is already too long: with 10 bytes left, 9 characters fit and 10 do not. On failure
  // used stays as it was, though out may hold cut text.
  if (written < 0 || static_cast<size_t>(written) >= size - *used) {
    return false;
  }
  *used += static_cast<size_t>(written);
  return true;
}

// out needs 2 * count + 1 bytes. The digits must be lower case, because the hex of the canonical
// request is itself signed: byte 0xAF gives "af".
void to_hex(const uint8_t* bytes, size_t count, char* out) {
  constexpr char HEX[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = HEX[bytes[i] >> 4];
    out[2 * i + 1] = HEX[bytes[i] & 15];
  }
  out[2 * count] = '\0';
}

#if REVARO_HAVE_REMOTE
bool sha256_hex(const char* text, size_t length, char out[DIGEST_HEX_SIZE]) {
  uint8_t digest[DIGEST_SIZE];
  if (SHA256(reinterpret_cast<const uint8_t*>(text), length, digest) ==
      nullptr) {
    return false;
  }
  to_hex(digest, DIGEST_SIZE, out);
  return true;
}

// The key is binary and carries its length; text is measured with strlen and so must end in a
// zero.
bool hmac(const uint8_t* key, size_t key_length, const char* text,
          uint8_t out[DIGEST_SIZE]) {
  unsigned int length = 0;
  return HMAC(EVP_sha256(), key, static_cast<int>(key_length),
              reinterpret_cast<const uint8_t*>(text), std::strlen(text), out,
              &length) != nullptr &&
         length == DIGEST_SIZE;
}

// The signing key of the day, region and service.
bool signing_key(const SIGN_KEYS& keys, const char* day,
                 uint8_t out[DIGEST_SIZE]) {
  // Holds "AWS4", a secret of up to 295 characters and the zero; a longer secret fails instead of
  // being cut, which would sign with a wrong key.
  char secret[300];
  const int written = std::snprintf(secret, sizeof secret, "AWS4%s",
                                    keys.secret_key);
  if (written < 0 || static_cast<size_t>(written) >= sizeof secret) {
    return false;
  }
  uint8_t day_key[DIGEST_SIZE], region_key[DIGEST_SIZE],
      service_key[DIGEST_SIZE];
  // Each MAC is the key of the next, so the order day, region, service, terminator is fixed by the
  // scheme.
  return hmac(reinterpret_cast<const uint8_t*>(secret),
              static_cast<size_t>(written), day, day_key) &&
         hmac(day_key, DIGEST_SIZE, keys.region, region_key) &&
         hmac(region_key, DIGEST_SIZE, keys.service, service_key) &&
         hmac(service_key, DIGEST_SIZE, TERMINATOR, out);
}
#else
bool sha256_hex(const char*, size_t, char*) { return false; }
bool signing_key(const SIGN_KEYS&, const char*, uint8_t*) { return false; }
bool hmac(const uint8_t*, size_t, const char*, uint8_t*) { return false; }
#endif

// Headers are written in the order given, without sorting. The names are gathered on the way: host
// and x-amz-date give "host;x-amz-date", used both here and in the final header.
bool canonical_request(const SIGN_REQUEST& request, char* out, size_t size,
                       char* signed_names, size_t names_size) {
  size_t used = 0;
  size_t names_used = 0;
  signed_names[0] = '\0';
  // The empty line after the path stands for the empty query string.
  if (!append(out, size, &used, "%s\n%s\n\n", request.method, request.path)) {
    return false;
  }
  for (size_t i = 0; i < request.header_count; ++i) {
    const SIGN_HEADER& header = request.headers[i];
    if (!append(out, size, &used, "%s:%s\n", header.name, header.value) ||
        !append(signed_names, names_size, &names_used, "%s%s",
                i == 0 ? "" : ";", header.name)) {
      return false;
    }
  }
  // The leading newline makes the blank line that ends the header list.
  return append(out, size, &used, "\n%s\n%s", signed_names,
                request.payload_hash);
}

}  // namespace

bool sign_v4(const SIGN_REQUEST& request, const SIGN_KEYS& keys, char* out,
             size_t size) {
  // A shorter text would make the memcpy below read past its end.
  if (std::strlen(keys.date_time) < DATE_LENGTH) return false;
  char day[DATE_LENGTH + 1];
  std::memcpy(day, keys.date_time, DATE_LENGTH);
  day[DATE_LENGTH] = '\0';
  char canonical[CANONICAL_MAX];
  char names[SIGN_HEADER_MAX];
  if (!canonical_request(request, canonical, sizeof canonical, names,
                         sizeof names)) {
    return false;
  }
  char canonical_hash[DIGEST_HEX_SIZE];
  if (!sha256_hex(canonical, std::strlen(canonical), canonical_hash)) {
    return false;
  }
  // The scope must name the same day, region and service that signing_key mixes in, since the
  // server derives its key from them.
  char scope[256];
  size_t scope_used = 0;
  if (!append(scope, sizeof scope, &scope_used, "%s/%s/%s/%s", day,
              keys.region, keys.service, TERMINATOR)) {
    return false;
  }
  char to_sign[CANONICAL_MAX];
  size_t sign_used = 0;
  if (!append(to_sign, sizeof to_sign, &sign_used, "%s\n%s\n%s\n%s", ALGORITHM,
              keys.date_time, scope, canonical_hash)) {
    return false;
  }
  uint8_t key[DIGEST_SIZE];
  uint8_t signature[DIGEST_SIZE];
  if (!signing_key(keys, day, key) ||
      !hmac(key, DIGEST_SIZE, to_sign, signature)) {
    return false;
  }
  char signature_hex[DIGEST_HEX_SIZE];
  to_hex(signature, DIGEST_SIZE, signature_hex);
  size_t used = 0;
  return append(out, size, &used,
                "%s Credential=%s/%s,SignedHeaders=%s,Signature=%s", ALGORITHM,
                keys.access_key, scope, names, signature_hex);
}

// gmtime_r, not local time, because the final Z declares UTC. Eight digits, T, six digits and Z
// make 16 characters, which with the zero fill SIGN_DATE_SIZE exactly.
void sign_date_now(char out[SIGN_DATE_SIZE]) {
  const std::time_t now = std::time(nullptr);
  std::tm parts;
  gmtime_r(&now, &parts);
  std::strftime(out, SIGN_DATE_SIZE, "%Y%m%dT%H%M%SZ", &parts);
}

}  // namespace revaro
