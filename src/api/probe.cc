// revaro_probe: plain, compressed, or a compressed file cut short or
// damaged, which the classification of ZKW_OPEN takes for plain once its
// header is out of reach.
#include "api/call_lock.h"
#include "api/classify.h"
#include "api/entry_call.h"
#include "api/probe_traces.h"
#include "api/status.h"
#include "compressed/cf_format.h"
#include "platform/direct_file.h"
#include "platform/positioned_io.h"
#include "records/hf_layout.h"
#include "remote/remote.h"
#include "remote/remote_url.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

// The probe's answer for a file whose bytes carry no trace.
constexpr REVARO_PROBE PROBE_PLAIN = {REVARO_PROBE_PLAIN, REVARO_CAUSE_NONE,
                                      -1, -1, 1};

// The status of a look that could not answer.
int16_t failure_of(TRACE trace) {
  return trace == TRACE::NO_MEMORY ? ZKW_E_MEMORY : ZKW_E_READ;
}

// A file whose header record carries the magic but does not open: cut
// short when the store end its first bytes give, with the header's map
// after it, reaches past the file's end and the chunks hold together up to
// that store end or the file's end; damaged at the start when those bytes
// are what fails (the map fits the file's end and the chunks tile the store
// up to it); else damaged inside.
int16_t cause_of_damage(const RAW_FILE& raw, REVARO_PROBE* probe) {
  *probe = {REVARO_PROBE_DAMAGED, REVARO_CAUSE_DAMAGED, -1, -1, 0};
  uint32_t client = 0;
  uint32_t end_word = 0;
  if (read_raw_word(raw, 0, &client) == TRACE::FAILED ||
      read_raw_word(raw, HF_ORIGIN, &end_word) == TRACE::FAILED) {
    return ZKW_E_READ;
  }
  uint8_t bytes[CF_HEADER_SIZE];
  const int64_t header_at = static_cast<int64_t>(client) + HF_ORIGIN;
  if (file_read_at(raw.fd, bytes, CF_HEADER_SIZE, header_at) != CF_HEADER_SIZE) {
    return ZKW_OK;
  }
  const CF_HEADER header = cf_decode_header(bytes);
  const int64_t map_bytes = static_cast<int64_t>(header.block_count) * CF_ENTRY_SIZE;
  const uint32_t end = hf_word_size(end_word);
  const int64_t whole = static_cast<int64_t>(end) + HF_ORIGIN + map_bytes;
  if ((end_word & HF_PREV_IN_USE) == 0 && end >= client + CF_HEADER_SIZE &&
      whole > raw.size) {
    const TRACE holds = trace_store_tiles(raw, end, true);
    if (no_answer(holds)) return failure_of(holds);
    if (holds == TRACE::FOUND) {
      probe->cause = REVARO_CAUSE_TRUNCATED;
      probe->expected = whole > INT32_MAX ? INT32_MAX : static_cast<int32_t>(whole);
      return ZKW_OK;
    }
  }
  const int64_t fitting_end = raw.size - HF_ORIGIN - map_bytes;
  if (fitting_end != end && fitting_end >= client + CF_HEADER_SIZE &&
      fitting_end <= HF_MAX_END) {
    const TRACE tiles = trace_store_tiles(raw, static_cast<uint32_t>(fitting_end), false);
    if (no_answer(tiles)) return failure_of(tiles);
    if (tiles == TRACE::FOUND) {
      probe->cause = REVARO_CAUSE_DAMAGED_START;
      probe->header = static_cast<int32_t>(header_at);
    }
  }
  return ZKW_OK;
}

// A file the classification calls plain: the traces of a store cut short,
// then of a header further in.
int16_t look_for_traces(const RAW_FILE& raw, REVARO_PROBE* probe) {
  *probe = PROBE_PLAIN;
  int32_t found = -1;
  TRACE trace = trace_cut_short(raw, &found);
  if (no_answer(trace)) return failure_of(trace);
  if (trace == TRACE::FOUND) {
    *probe = {REVARO_PROBE_DAMAGED, REVARO_CAUSE_TRUNCATED, found, -1, 1};
    return ZKW_OK;
  }
  trace = trace_header_further_in(raw, &found);
  if (no_answer(trace)) return failure_of(trace);
  if (trace == TRACE::FOUND) {
    *probe = {REVARO_PROBE_DAMAGED, REVARO_CAUSE_DAMAGED_START, -1, found, 1};
  }
  return ZKW_OK;
}

// Looks at the raw bytes of a file the classification answered for.
int16_t look_closer(const char* path, FILE_CLASS answer, REVARO_PROBE* probe) {
  const int32_t fd = direct_open(path, DIRECT_REGULAR_ONLY, 0);
  if (fd == DIRECT_FAILED) return ZKW_E_OPEN;
  const RAW_FILE raw = {fd, direct_length(fd)};
  int16_t status = ZKW_E_SEEK;
  if (raw.size >= 0) {
    status = answer == FILE_CLASS::DAMAGED ? cause_of_damage(raw, probe)
                                           : look_for_traces(raw, probe);
  }
  direct_close(fd);
  return status;
}

}  // namespace

}  // namespace revaro

using namespace revaro;

extern "C" ZKW_STATUS revaro_probe(const char* path, REVARO_PROBE* probe) {
  const CALL_GUARD guard;
  entry_begin();
  if (path == nullptr || path[0] == '\0' || probe == nullptr) return ZKW_E_PARAM;
  // As it stands: through the plain device, which never rolls back.
  const bool remote = remote_is_url(path);
  if (remote) remote_begin_open(0);
  const CLASSIFICATION found =
      classify_file(path, remote ? &REMOTE_DEVICE : &PLAIN_DEVICE);
  if (remote) remote_end_open();
  // Looking at a plain file as a compressed one reports.
  set_last_status(ZKW_OK);
  classify_keep_cause(found);
  REVARO_PROBE answer = PROBE_PLAIN;
  int16_t status = ZKW_OK;
  switch (found.answer) {
    case FILE_CLASS::MISSING:
      return ZKW_E_OPEN;
    case FILE_CLASS::UNEXAMINED:
      return found.status;
    case FILE_CLASS::COMPRESSED:
      answer.kind = REVARO_PROBE_COMPRESSED;
      answer.opens_as_plain = 0;
      break;
    case FILE_CLASS::PLAIN:
    case FILE_CLASS::DAMAGED:
      // A remote object's bytes are not searched for traces.
      if (remote) {
        if (found.answer == FILE_CLASS::DAMAGED) {
          answer.kind = REVARO_PROBE_DAMAGED;
        }
        break;
      }
      status = look_closer(path, found.answer, &answer);
      break;
  }
  if (status != ZKW_OK) return status;
  *probe = answer;
  return ZKW_OK;
}
