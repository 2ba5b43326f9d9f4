// A read-only compressed handle following the commits of other handles.
#include "compressed/cf.h"
#include "compressed/cf_open.h"
#include "compressed/cf_report.h"
#include "compressed/cf_sites.h"
#include "compressed/cf_state.h"
#include "pager/pager.h"
#include "records/hf.h"

namespace revaro {

int64_t cf_refresh(int16_t handle) {
  CF_FILE* file = cf_file(handle);
  if (file == nullptr) return -1;
  if (!file->follows || file->block_dirty != 0 || file->map_dirty != 0) {
    return file->reloads;
  }
  const int64_t now = pager_refresh(hf_device_handle(file->store));
  if (now < 0) return cf_report(CF_REFRESH_FAILED);
  if (now == file->store_refreshes) return file->reloads;
  // Another handle committed: the header, map and sums loaded before are
  // of an older state.
  file->store_refreshes = now;
  ++file->reloads;
  if (cf_reload(file) != 0) {
    // Nothing of the old state is kept: every later call fails too.
    file->follows = false;
    file->reloads = -1;
    return -1;
  }
  return file->reloads;
}

}  // namespace revaro
