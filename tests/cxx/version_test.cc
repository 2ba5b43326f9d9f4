// The version macros of revaro.h are those of the package the build makes.
#include <gtest/gtest.h>

#include <string>

#include "revaro/revaro.h"

namespace {

TEST(Version, MacrosAreThePackageVersion) {
  EXPECT_STREQ(REVARO_VERSION_STRING, REVARO_PACKAGE_VERSION);
  const std::string parts = std::to_string(REVARO_VERSION_MAJOR) + "." +
                            std::to_string(REVARO_VERSION_MINOR) + "." +
                            std::to_string(REVARO_VERSION_PATCH);
  EXPECT_EQ(parts, REVARO_VERSION_STRING);
}

#if !(REVARO_VERSION_MAJOR >= 1)
#error "the version macros are not usable in #if"
#endif

}  // namespace
