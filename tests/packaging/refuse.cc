// Alone in its file, the error's constructor is inlined here, where g++ 12
// at -O3 once warned falsely about the way it builds its text.
#include "refuse.hpp"

#include <revaro/revaro.hpp>

namespace consumer {

void refuse(const char* operation, const std::filesystem::path& from,
            const std::filesystem::path& to) {
  throw revaro::error(revaro::errc::cancelled, operation, from, to);
}

}  // namespace consumer
