/*
 * Puts compressed files behind the common device table, so code taking a DEVICE_OPS can use them.
 */
#include "compressed/cf.h"

namespace revaro {

// Entries must follow the member order of DEVICE_OPS; the savepoint pair is not supplied here.
const DEVICE_OPS CF_DEVICE = {.open = cf_open,
                              .close = cf_close,
                              .seek = cf_seek,
                              .tell = cf_tell,
                              .read = cf_read,
                              .write = cf_write,
                              .flush = cf_flush,
                              .truncate = cf_truncate,
                              .follow = cf_follow};

}  // namespace revaro
