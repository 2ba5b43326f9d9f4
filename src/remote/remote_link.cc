/*
 * Makes ranged GETs over one libcurl easy handle and turns each outcome into a REMOTE_RESULT.
 * remote_link_open sets the options that stay the same for the link's life; remote_fetch then runs
 * attempt until a result is final or the retries run out. Each attempt builds its headers, and
 * during the transfer on_header and on_body fill an ANSWER, which judge weighs against the request
 * and the pin. The first success fills the caller's pin, and later requests are held to it.
 * Without REVARO_HAVE_REMOTE, stubs take the place of all this.
 */
#include "remote/remote_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>

#include "base/memory.h"
#include "remote/remote_credentials.h"
#include "remote/remote_sign.h"
#include "remote/remote_url.h"

#if REVARO_HAVE_REMOTE
#include <curl/curl.h>
#endif

namespace revaro {

#if REVARO_HAVE_REMOTE

namespace {

// Attempts of one request, the first wait between them (doubled each
// time), and the time after which no new attempt starts.
constexpr int32_t ATTEMPTS = 5;
// With five attempts there are at most four waits: 100, 200, 400 and 800 ms, 1.5 s in all.
constexpr int64_t FIRST_WAIT_MS = 100;
// Counted from the start of the first attempt and tested only between attempts, so it does not cut
// a running transfer short.
constexpr int64_t RETRY_BUDGET_MS = 30000;
// A connection that takes longer, or a transfer that moves less than a byte
// a second for this long, is a fault (and retried).
constexpr long CONNECT_TIMEOUT_S = 10;
constexpr long STALL_TIME_S = 20;
constexpr long REDIRECTS = 5;
// The longest token has REMOTE_TOKEN_MAX - 1 characters; the 64 more hold the header name before
// it. The same bound serves for lines received.
constexpr size_t HEADER_LINE_MAX = REMOTE_TOKEN_MAX + 64;
// The receive buffer: large, so that long ranges arrive in few calls.
constexpr long RECEIVE_BUFFER = 512 * 1024;

constexpr long HTTP_OK = 200;
constexpr long HTTP_PARTIAL = 206;
constexpr long HTTP_UNAUTHORIZED = 401;
constexpr long HTTP_FORBIDDEN = 403;
constexpr long HTTP_NOT_FOUND = 404;
constexpr long HTTP_GONE = 410;
constexpr long HTTP_PRECONDITION = 412;
constexpr long HTTP_UNSATISFIABLE = 416;
constexpr long HTTP_TOO_MANY = 429;
constexpr long HTTP_SERVER_ERRORS = 500;

}  // namespace

// Owns the curl handle. The credentials stay "" for a target that is not S3, because the open
// zeroes the struct and fills them for S3 alone.
struct REMOTE_LINK {
  CURL* curl;
  REMOTE_TARGET target;
  REMOTE_CREDENTIALS credentials;
  REMOTE_COUNTS counts;
};

namespace {

// What one answer said, as its headers and body arrive.
struct ANSWER {
  int64_t first;         // the request's range
  int64_t last;
  uint8_t* out;
  // Also the offset in out where the next body bytes go.
  int64_t received;      // body bytes taken
  // Tells an abort by on_body from a fault of the connection.
  bool refused;          // the body was refused: the transfer is aborted
  bool has_range;        // Content-Range parsed
  int64_t range_first;
  int64_t range_last;    // -1 with "bytes */N"
  int64_t total;         // -1 when "*"
  int64_t length;        // Content-Length; -1 when none
  char etag[REMOTE_TAG_MAX];
  char modified[REMOTE_TAG_MAX];
};

// Resets only what headers set. The request's range, out and the bytes taken must outlive a
// redirect.
void clear_headers(ANSWER* answer) {
  answer->has_range = false;
  answer->range_first = answer->range_last = answer->total = -1;
  answer->length = -1;
  answer->etag[0] = answer->modified[0] = '\0';
}

// The name is in lower case and ends in its colon; the match ignores case. The value points into
// line, which must end in a zero so that skipping blanks stops there.
bool header_is(const char* line, size_t length, const char* name,
               const char** value) {
  const size_t name_length = std::strlen(name);
  if (length <= name_length || strncasecmp(line, name, name_length) != 0) {
    return false;
  }
  *value = line + name_length;
  while (**value == ' ' || **value == '\t') ++*value;
  return true;
}

// Copies a header's value (up to the line's end) into out.
void take_value(const char* value, const char* end, char* out, size_t size) {
  // libcurl hands over header lines with their line ending, which must not become part of a tag
  // that is later compared and sent back.
  while (end > value && (end[-1] == '\r' || end[-1] == '\n' ||
                         end[-1] == ' ' || end[-1] == '\t')) {
    --end;
  }
  const auto length = static_cast<size_t>(end - value);
  // A value that does not fit counts as absent: a shortened tag would not match the object's own.
  // With size 256, 255 characters are the most kept.
  if (length >= size) {
    out[0] = '\0';
    return;
  }
  std::memcpy(out, value, length);
  out[length] = '\0';
}

// A decimal of 0 or more at *text, moving past it; -1 when there is none.
int64_t take_number(const char** text) {
  const char* p = *text;
  int64_t value = 0;
  if (*p < '0' || *p > '9') return -1;
  while (*p >= '0' && *p <= '9') {
    // Checked before the multiplication, so that value * 10 + 9 still fits in an int64_t. On
    // failure *text stays where it was.
    if (value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (*p - '0');
    ++p;
  }
  *text = p;
  return value;
}

// "bytes FIRST-LAST/TOTAL", "bytes */TOTAL" or "bytes FIRST-LAST/*".
void parse_range(const char* value, ANSWER* answer) {
  // From "bytes 0-65535/1000000" come range_first 0, range_last 65535 and total 1000000. Every
  // early return leaves has_range false, so fields already filled by a malformed value do not
  // count.
  if (strncasecmp(value, "bytes", 5) != 0) return;
  const char* p = value + 5;
  while (*p == ' ') ++p;
  if (*p == '*') {
    ++p;
  } else {
    const int64_t first = take_number(&p);
    if (first < 0 || *p != '-') return;
    ++p;
    const int64_t last = take_number(&p);
    // Also catches a missing last number: take_number then gives -1, and first is at least 0 here.
    if (last < first) return;
    answer->range_first = first;
    answer->range_last = last;
  }
  if (*p != '/') return;
  ++p;
  // on_body can still take the bytes of a range with an unknown total, but judge refuses the
  // answer, since it could not pin a size.
  if (*p == '*') {
    answer->total = -1;
  } else {
    answer->total = take_number(&p);
    if (answer->total < 0) return;
  }
  answer->has_range = true;
}

// libcurl calls this once for each header line, without a closing zero, hence the copy into text.
// Returning anything but length would abort the transfer.
size_t on_header(char* line, size_t size, size_t count, void* context) {
  auto* answer = static_cast<ANSWER*>(context);
  const size_t length = size * count;
  // A line too long for text is skipped rather than failed; the >= keeps a place for the zero.
  if (length >= HEADER_LINE_MAX) return length;
  char text[HEADER_LINE_MAX];
  std::memcpy(text, line, length);
  text[length] = '\0';
  const char* end = text + length;
  const char* value = nullptr;
  if (length >= 5 && std::strncmp(text, "HTTP/", 5) == 0) {
    clear_headers(answer);  // each answer (a redirect, a 100) starts anew
  } else if (header_is(text, length, "content-range:", &value)) {
    char range[REMOTE_TAG_MAX];
    take_value(value, end, range, sizeof range);
    parse_range(range, answer);
  } else if (header_is(text, length, "etag:", &value)) {
    take_value(value, end, answer->etag, sizeof answer->etag);
  } else if (header_is(text, length, "last-modified:", &value)) {
    take_value(value, end, answer->modified, sizeof answer->modified);
  } else if (header_is(text, length, "content-length:", &value)) {
    // A value that is no number gives -1, the same as no header.
    answer->length = take_number(&value);
  }
  return length;
}

// Takes body bytes only from a 206 whose range is the one asked for, and
// never more than it: anything else aborts the transfer.
size_t on_body(char* bytes, size_t size, size_t count, void* context) {
  auto* answer = static_cast<ANSWER*>(context);
  const size_t length = size * count;
  if (answer->refused) return 0;
  // For bytes 100 to 199 with 60 received, room is 40: a piece of 41 bytes would run past the
  // caller's buffer and is refused whole.
  const int64_t room = answer->last - answer->first + 1 - answer->received;
  if (!answer->has_range || answer->range_first != answer->first ||
      answer->range_last > answer->last ||
      static_cast<int64_t>(length) > room) {
    // The body of an error page has no matching Content-Range and ends up here too, so judge looks
    // at the status before it looks at refused. Returning 0 for a piece that has bytes makes
    // libcurl stop with a write error.
    answer->refused = true;
    return 0;
  }
  std::memcpy(answer->out + answer->received, bytes, length);
  answer->received += static_cast<int64_t>(length);
  return length;
}

// The monotonic clock keeps the retry budget right when the system's time of day is changed.
int64_t now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void wait_ms(int64_t ms) {
  timespec pause{static_cast<time_t>(ms / 1000),
                 static_cast<long>((ms % 1000) * 1000000)};
  // A signal ends nanosleep early and leaves the remaining time in pause, so the loop sleeps only
  // the rest.
  while (nanosleep(&pause, &pause) != 0) {
  }
}

// Appends one header line to list; false when memory ran out.
bool add_header(curl_slist** list, const char* format, const char* value) {
  char line[HEADER_LINE_MAX];
  const int written = std::snprintf(line, sizeof line, format, value);
  // A line that was cut off is not sent; it counts as a failure.
  if (written < 0 || static_cast<size_t>(written) >= sizeof line) return false;
  curl_slist* grown = curl_slist_append(*list, line);
  // A failed append leaves the old list intact. *list therefore changes only on success, and the
  // caller can still free what it has.
  if (grown == nullptr) return false;
  *list = grown;
  return true;
}

// The headers of one request: the range, the pin, and for S3 the
// signature.
curl_slist* request_headers(const REMOTE_LINK* link, const char* range,
                            const REMOTE_PIN* pin) {
  curl_slist* list = nullptr;
  bool fine = add_header(&list, "Range: %s", range);
  // If-Match compares strongly, so a weak tag (W/) could not satisfy it; such an object is pinned
  // by its date, if it has one. Before the first answer pin->size is -1 and no condition is sent.
  if (pin->size >= 0 && pin->etag[0] != '\0' &&
      std::strncmp(pin->etag, "W/", 2) != 0) {
    fine = fine && add_header(&list, "If-Match: %s", pin->etag);
  } else if (pin->size >= 0 && pin->modified[0] != '\0') {
    fine = fine && add_header(&list, "If-Unmodified-Since: %s", pin->modified);
  }
  // No compression of the body: its bytes are the object's.
  fine = fine && add_header(&list, "Accept-Encoding:%s", "");
  // Runs anew for every attempt, so a retry after a wait carries a fresh date and signature.
  if (fine && link->target.s3 && link->credentials.access_key[0] != '\0') {
    char date[SIGN_DATE_SIZE];
    sign_date_now(date);
    const char* token = link->credentials.token;
    SIGN_REQUEST request{};
    request.method = "GET";
    request.path = link->target.path;
    request.payload_hash = SIGN_EMPTY_PAYLOAD;
    size_t n = 0;
    // Signature Version 4 orders the signed headers by name, and they are listed in that order.
    // Each value must equal the one sent: range is the very string of the Range header, and
    // libcurl sends host itself.
    request.headers[n++] = {"host", link->target.host};
    request.headers[n++] = {"range", range};
    request.headers[n++] = {"x-amz-content-sha256", SIGN_EMPTY_PAYLOAD};
    request.headers[n++] = {"x-amz-date", date};
    if (token[0] != '\0') request.headers[n++] = {"x-amz-security-token", token};
    request.header_count = n;
    const SIGN_KEYS keys{link->credentials.access_key,
                         link->credentials.secret_key, link->target.region,
                         "s3", date};
    char authorization[SIGN_HEADER_MAX];
    fine = sign_v4(request, keys, authorization, sizeof authorization) &&
           add_header(&list, "Authorization: %s", authorization) &&
           add_header(&list, "x-amz-content-sha256: %s", SIGN_EMPTY_PAYLOAD) &&
           add_header(&list, "x-amz-date: %s", date) &&
           (token[0] == '\0' ||
            add_header(&list, "x-amz-security-token: %s", token));
  }
  // A null return stands for any failure here, a line that did not fit or a failed signature
  // included; attempt reports them all as NO_MEMORY.
  if (!fine) {
    curl_slist_free_all(list);
    return nullptr;
  }
  return list;
}

// Faults of the connection or the transfer that may pass. Any other code, such as the write error
// of a body refused by on_body, is not worth a new attempt.
bool retried_fault(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// What the answer comes to against the request and the pin; retry set for
// the faults another attempt may get past.
REMOTE_RESULT judge(const ANSWER& answer, CURLcode code, long status,
                    const REMOTE_PIN* pin, bool* retry) {
  *retry = false;
  // Comes before the status because a transfer can break after a good 206 has arrived. A refused
  // body is left to the status checks below.
  if (code != CURLE_OK && !answer.refused && retried_fault(code)) {
    *retry = true;
    return REMOTE_RESULT::UNREACHABLE;
  }
  if (status >= HTTP_SERVER_ERRORS || status == HTTP_TOO_MANY) {
    *retry = true;
    return REMOTE_RESULT::UNREACHABLE;
  }
  if (status == HTTP_PRECONDITION) return REMOTE_RESULT::CHANGED;
  if (status == HTTP_UNAUTHORIZED || status == HTTP_FORBIDDEN) {
    return REMOTE_RESULT::DENIED;
  }
  if (status == HTTP_NOT_FOUND || status == HTTP_GONE) {
    return REMOTE_RESULT::MISSING;
  }
  // An empty object, as some servers answer a range of one: nothing to
  // stream, and nothing else it could be.
  if (status == HTTP_OK && pin->size < 0 && answer.first == 0 &&
      answer.length == 0 && answer.received == 0 && code == CURLE_OK) {
    return REMOTE_RESULT::EMPTY;
  }
  // A pinned request starts below the pinned size, so a server that now refuses its range holds
  // another object.
  if (status == HTTP_UNSATISFIABLE) {
    // Only an object of no byte refuses a range that starts at 0.
    if (answer.first == 0 && answer.has_range && answer.total == 0) {
      return pin->size > 0 ? REMOTE_RESULT::CHANGED : REMOTE_RESULT::EMPTY;
    }
    return pin->size >= 0 ? REMOTE_RESULT::CHANGED
                          : REMOTE_RESULT::BAD_RESPONSE;
  }
  // A server that ignores Range answers 200 without Content-Range: on_body refuses the body and
  // the result is BAD_RESPONSE. With no answer at all, status is 0 and the curl error makes it
  // UNREACHABLE.
  if (status != HTTP_PARTIAL || answer.refused || !answer.has_range ||
      answer.total < 0 || answer.range_first != answer.first) {
    return code == CURLE_OK || answer.refused ? REMOTE_RESULT::BAD_RESPONSE
                                              : REMOTE_RESULT::UNREACHABLE;
  }
  if (code != CURLE_OK) return REMOTE_RESULT::UNREACHABLE;
  // The object's length and version are those pinned.
  if (pin->size >= 0 &&
      (answer.total != pin->size ||
       (pin->etag[0] != '\0' && std::strcmp(answer.etag, pin->etag) != 0))) {
    // A weak tag is compared here although it was not sent. Last-Modified is not compared; there
    // the server's 412 does the work.
    return REMOTE_RESULT::CHANGED;
  }
  // An object may end before the range does: for bytes 0 to 65535 of an object of 1000,
  // expected_last is 999 and expected is 1000.
  const int64_t expected_last =
      answer.last < answer.total ? answer.last : answer.total - 1;
  const int64_t expected = expected_last - answer.first + 1;
  if (answer.range_last != expected_last ||
      (answer.length >= 0 && answer.length != expected)) {
    return REMOTE_RESULT::BAD_RESPONSE;
  }
  if (answer.received != expected) {
    // Fewer bytes than the answer's own headers promised.
    *retry = true;
    return REMOTE_RESULT::UNREACHABLE;
  }
  return REMOTE_RESULT::OK;
}

// Makes one request. *got is set only on OK, and the pin only by a first OK or EMPTY. A failed
// attempt may leave bytes in out; the next one starts again at its beginning with a new ANSWER.
REMOTE_RESULT attempt(REMOTE_LINK* link, int64_t first, int64_t last,
                      uint8_t* out, int64_t* got, REMOTE_PIN* pin,
                      bool* retry) {
  char range[64];
  std::snprintf(range, sizeof range, "bytes=%lld-%lld",
                static_cast<long long>(first), static_cast<long long>(last));
  curl_slist* headers = request_headers(link, range, pin);
  if (headers == nullptr) return REMOTE_RESULT::NO_MEMORY;
  ANSWER answer{};
  answer.first = first;
  answer.last = last;
  answer.out = out;
  clear_headers(&answer);
  CURL* curl = link->curl;
  // libcurl keeps these pointers without copying what they point to, so headers and answer must
  // live until the transfer is over.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  const CURLcode code = curl_easy_perform(curl);
  // Stays 0 when no answer came.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle outlives the list and must not keep a pointer to it once it is freed.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  // Counts every attempt, with the bytes of failed ones, so a retried fetch adds more than one
  // request.
  ++link->counts.requests;
  link->counts.bytes += static_cast<uint64_t>(answer.received);
  const REMOTE_RESULT result = judge(answer, code, status, pin, retry);
  // An empty object is pinned as well, with size 0, though the result stays EMPTY and *got is left
  // alone.
  if (result == REMOTE_RESULT::EMPTY && pin->size < 0) {
    pin->size = 0;
    std::memcpy(pin->etag, answer.etag, sizeof pin->etag);
    std::memcpy(pin->modified, answer.modified, sizeof pin->modified);
  }
  if (result != REMOTE_RESULT::OK) return result;
  // Later answers leave the pin as it is, since judge has already held them to it.
  if (pin->size < 0) {
    pin->size = answer.total;
    std::memcpy(pin->etag, answer.etag, sizeof pin->etag);
    std::memcpy(pin->modified, answer.modified, sizeof pin->modified);
  }
  *got = answer.received;
  return result;
}

// Set only once curl_global_init has succeeded, so after a failure the next open tries again.
bool g_curl_ready = false;

}  // namespace

REMOTE_LINK* remote_link_open(const char* name, REMOTE_RESULT* result) {
  if (!g_curl_ready) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      *result = REMOTE_RESULT::UNSUPPORTED;
      return nullptr;
    }
    g_curl_ready = true;
  }
  auto* link = static_cast<REMOTE_LINK*>(mem_alloc_wide(sizeof(REMOTE_LINK)));
  if (link == nullptr) {
    *result = REMOTE_RESULT::NO_MEMORY;
    return nullptr;
  }
  // Gives zero counts and empty credentials.
  std::memset(link, 0, sizeof *link);
  if (!remote_target(name, &link->target)) {
    mem_free(link);
    *result = REMOTE_RESULT::UNSUPPORTED;
    return nullptr;
  }
  if (link->target.s3) remote_credentials(&link->credentials);
  link->curl = curl_easy_init();
  if (link->curl == nullptr) {
    mem_free(link);
    *result = REMOTE_RESULT::NO_MEMORY;
    return nullptr;
  }
  CURL* curl = link->curl;
  curl_easy_setopt(curl, CURLOPT_URL, link->target.address);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
  // Together with the next option this ends a transfer that stalls for 20 seconds, as a timeout
  // that retried_fault accepts. No limit is set on the whole transfer, so a slow but moving one
  // may finish.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, STALL_TIME_S);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, REDIRECTS);
  // Holds both the name and any redirect to HTTP, so neither can lead to a local file or another
  // of libcurl's protocols.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  *result = REMOTE_RESULT::OK;
  return link;
}

void remote_link_close(REMOTE_LINK* link) {
  if (link == nullptr) return;
  curl_easy_cleanup(link->curl);
  mem_free(link);
}

// Every result that sets retry is UNREACHABLE, so that is what the caller gets once the attempts
// are used up; any other result returns at once.
REMOTE_RESULT remote_fetch(REMOTE_LINK* link, int64_t first, int64_t last,
                           uint8_t* out, int64_t* got, REMOTE_PIN* pin) {
  const int64_t start = now_ms();
  int64_t wait = FIRST_WAIT_MS;
  REMOTE_RESULT result = REMOTE_RESULT::UNREACHABLE;
  for (int32_t i = 0; i < ATTEMPTS; ++i) {
    bool retry = false;
    result = attempt(link, first, last, out, got, pin, &retry);
    if (!retry) return result;
    // The coming wait counts towards the budget. If each connection times out after 10 s, the
    // third attempt ends at about 30.3 s and no fourth starts.
    if (i + 1 == ATTEMPTS || now_ms() - start + wait > RETRY_BUDGET_MS) break;
    wait_ms(wait);
    wait *= 2;
  }
  return result;
}

REMOTE_COUNTS remote_link_counts(const REMOTE_LINK* link) {
  return link->counts;
}

#else  // built without the transfer library: every name is refused

// Never created in this build, but defined so that remote_link_counts compiles.
struct REMOTE_LINK {
  REMOTE_COUNTS counts;
};

REMOTE_LINK* remote_link_open(const char*, REMOTE_RESULT* result) {
  *result = REMOTE_RESULT::UNSUPPORTED;
  return nullptr;
}

// The open here returns only null, so there is nothing to free.
void remote_link_close(REMOTE_LINK*) {}

// Leaves out, *got and the pin untouched.
REMOTE_RESULT remote_fetch(REMOTE_LINK*, int64_t, int64_t, uint8_t*, int64_t*,
                           REMOTE_PIN*) {
  return REMOTE_RESULT::UNSUPPORTED;
}

REMOTE_COUNTS remote_link_counts(const REMOTE_LINK* link) {
  return link->counts;
}

#endif

}  // namespace revaro
