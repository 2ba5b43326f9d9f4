/*
 * Turns a probe's cause into words, a full message for people and a short name for JSON; in both,
 * a cause not listed falls to the general wording for damage.
 */
#include "damage.h"

namespace revaro::cli {

std::string damage_text(const REVARO_PROBE& probe, int64_t size) {
  // The library refuses a file whose header carries the magic, raw or not.
  const std::string anyway =
      probe.opens_as_plain != 0
          ? std::string("; ") + RAW_OPTION + " takes its bytes as they are"
          : std::string();
  switch (probe.cause) {
    // The least length is named only when it exceeds the size: 100 bytes with 4096 expected reads
    // "(100 bytes of at least 4096)", with 0 expected just "(100 bytes)".
    case REVARO_CAUSE_TRUNCATED:
      return "looks like a compressed file cut short (" + std::to_string(size) +
             " bytes" +
             (probe.expected > size ? " of at least " + std::to_string(probe.expected)
                                    : std::string()) +
             "), as an interrupted download or copy leaves one" + anyway;
    case REVARO_CAUSE_DAMAGED_START:
      return "looks like a compressed file whose first bytes are damaged (its header "
             "lies at byte " +
             std::to_string(probe.header) + ")" + anyway;
    default:
      return "looks like a damaged compressed file: its header carries the mark but "
             "does not fit the file";
  }
}

std::string cause_name(int16_t cause) {
  switch (cause) {
    case REVARO_CAUSE_TRUNCATED:
      return "truncated";
    case REVARO_CAUSE_DAMAGED_START:
      return "damaged start";
    default:
      return "damaged";
  }
}

}  // namespace revaro::cli
