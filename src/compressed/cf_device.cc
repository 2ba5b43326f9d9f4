#include "compressed/cf.h"

namespace revaro {

const DEVICE_OPS CF_DEVICE = {cf_open,  cf_close, cf_seek,  cf_tell,
                              cf_read,  cf_write, cf_flush, cf_truncate,
                              false,    false,    nullptr,  nullptr,
                              nullptr,  nullptr,  nullptr,  nullptr,
                              cf_follow};

}  // namespace revaro
