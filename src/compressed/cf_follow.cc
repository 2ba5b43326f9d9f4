// A read-only compressed handle following the commits of the store's
// writer.
#include "compressed/cf.h"
#include "compressed/cf_open.h"
#include "compressed/cf_report.h"
#include "compressed/cf_sites.h"
#include "compressed/cf_state.h"
#include "compressed/cf_store_device.h"
#include "records/hf.h"

namespace revaro {

int64_t cf_follow(int16_t handle, uint16_t how, const uint64_t** word) {
  if (word != nullptr) *word = nullptr;
  CF_FILE* file = cf_file(handle);
  if (file == nullptr) return cf_report(CF_REFRESH_FAILED);
  if (!file->follows) return 0;
  const int64_t c = cf_store_follow(file->store, how, word);
  if (c < 0) return cf_report(CF_REFRESH_FAILED);
  if ((how & FOLLOW_LOOK) != 0) return c;
  const int64_t state = c & ~int64_t{1};
  if ((how & FOLLOW_STALE) == 0 && state == file->state) return c;
  // The header, map and sums loaded before are of another commit, or were
  // read beside a change.
  if (cf_reload(file) != 0) return -1;
  file->state = state;
  return c;
}

}  // namespace revaro
