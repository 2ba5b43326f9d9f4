#include "in_place.h"

#include "revaro/revaro.h"

namespace revaro::cli {

bool room_for_temporary(LibPath* path) {
  if (revaro_temporary_name_fits(path->lib())) return true;
  path->use_bare();
  return revaro_temporary_name_fits(path->lib()) != 0;
}

}  // namespace revaro::cli
