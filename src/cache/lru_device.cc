// The cache's operations as a device.
#include "cache/lru.h"

namespace revaro {

const DEVICE_OPS LRU_DEVICE = {lru_open, lru_close, lru_seek, lru_tell,
                               lru_read, lru_write, lru_flush, lru_truncate};

}  // namespace revaro
