// Files a crash left beside a file that was being converted in place.
//
// The library builds the new file beside the old one under the old one's
// name cut at its last dot, with "." and 3 digits ("data.123" for
// "data.txt"), created empty and private (permissions 0600), and renames it
// over the old one once it is complete. A crash before that leaves it
// behind, with the rollback journal the library wrote for it. Such a file
// is taken for the tool's own only when losing it loses nothing: it is a
// regular file of one link, owned by this user, with exactly the
// permissions of the reservation, no live handle holds it (the journal
// lock of the library's format), and its committed content is empty:
// either the file is empty and has no journal, or its journal carries a
// valid header that names this very file (device and inode) with a
// committed length of 0, which the roll-back would cut it to.
#ifndef REVARO_TOOLS_LEFTOVERS_H
#define REVARO_TOOLS_LEFTOVERS_H

#include <string>
#include <vector>

#include "lib_path.h"

namespace revaro::cli {

// The names, in path's directory, of the files proven to be left over from
// converting path in place.
std::vector<std::string> own_leftovers(const LibPath& path);

// Takes out of files (found by a walk) those that are themselves proven
// leftovers of a file beside them (a file of the same cut that is not a
// temporary name stands in their directory), saying so unless quiet: they
// are not to be packed, and that file's conversion removes them.
void set_aside_leftovers(std::vector<std::string>* files, bool quiet);

// Removes each of path's proven leftovers and its journal, saying so
// unless quiet; a leftover that cannot be removed is said and skipped.
void remove_leftovers(const LibPath& path, bool quiet);

// A leftover's name as the user would give it: path's directory as given,
// then the name.
std::string leftover_shown(const LibPath& path, const std::string& name);

}  // namespace revaro::cli

#endif
