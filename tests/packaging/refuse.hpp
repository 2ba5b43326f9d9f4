// The consumer raising the library's error for an operation of its own.
#ifndef CONSUMER_REFUSE_HPP
#define CONSUMER_REFUSE_HPP

#include <filesystem>

namespace consumer {

// Throws revaro::error (errc::cancelled) naming operation, from and to.
[[noreturn]] void refuse(const char* operation, const std::filesystem::path& from,
                         const std::filesystem::path& to);

}  // namespace consumer

#endif  // CONSUMER_REFUSE_HPP
