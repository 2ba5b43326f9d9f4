#include "pager/pager.h"

namespace revaro {

const DEVICE_OPS PAGER_DEVICE = {pager_open, pager_close, pager_seek,
                                 pager_tell, pager_read,  pager_write,
                                 pager_flush};

const DEVICE_OPS JOURNAL_DEVICE = {journal_open, pager_close, pager_seek,
                                   pager_tell,   pager_read,  pager_write,
                                   pager_flush,  pager_truncate,
                                   true,         true,
                                   journal_read_two, journal_write_two,
                                   nullptr,      nullptr,
                                   nullptr,      nullptr,
                                   pager_follow};

}  // namespace revaro
