#include "in_place.h"

#include <string>

#include "messages.h"
#include "revaro/revaro.h"

namespace revaro::cli {

bool room_for_temporary(LibPath* path) {
  if (revaro_temporary_name_fits(path->lib())) return true;
  path->use_bare();
  return revaro_temporary_name_fits(path->lib()) != 0;
}

bool may_replace_in_place(const std::string& name, const struct stat& st, bool force,
                          LibPath* path, const InPlaceWords& words) {
  if (st.st_nlink > 1 && !force) {
    // Replacing the name parts it from its other links.
    say_error(name, std::string("has other hard links; not ") + words.past + " (-f " +
                        words.verb + "s it, leaving the other names with the old " +
                        words.kept + ")");
    return false;
  }
  if (!room_for_temporary(path)) {
    say_error(name, std::string("file name too long to ") + words.verb +
                        " in place (at most " + std::to_string(COPY_PATH_MAX - TEMP_SUFFIX) +
                        " characters up to its last dot)");
    return false;
  }
  return true;
}

}  // namespace revaro::cli
