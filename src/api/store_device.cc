// The device the compressed layer's record stores stand on: the pager, so
// that every commit of a compressed file is whole.
#include "compressed/cf_store_device.h"
#include "pager/pager.h"

namespace revaro {

const DEVICE_OPS* const CF_STORE_DEVICE = &PAGER_DEVICE;

}  // namespace revaro
