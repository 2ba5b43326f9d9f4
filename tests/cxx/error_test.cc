// Statuses as error codes, the error's text, and the failures a user meets
// first: a missing file, a damaged one, arguments out of range.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "cxx/cxx_support.h"
#include "revaro/revaro.hpp"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::TempDir;

// Checks how library statuses turn into std::error_code values, messages and exceptions. Tables of
// cases pair each status or bad input with the code it must give, and the same failures are
// provoked through the throwing calls and through those that fill a code. A failed open carries
// two things that are tested apart: the library's own status, and the cause beneath it, which is
// comparable with std::errc.
TEST(ErrorCategory, NamesEveryStatusAndMapsPortableConditions) {
  struct Case {
    errc status;
    // Holds the C constant next to the enumerator, so the two sets of numbers cannot drift apart
    // unnoticed.
    int value;
    const char* text;
    std::errc condition;  // std::errc{} when none fits
  };
  const Case cases[] = {
      {errc::open_failed, ZKW_E_OPEN, "cannot be opened or created", std::errc{}},
      {errc::write_failed, ZKW_E_WRITE, "writing failed", std::errc::io_error},
      {errc::read_failed, ZKW_E_READ, "reading failed", std::errc::io_error},
      {errc::close_failed, ZKW_E_CLOSE, "closing failed", std::errc::io_error},
      {errc::seek_failed, ZKW_E_SEEK, "positioning failed", std::errc::io_error},
      {errc::bad_format, ZKW_E_FORMAT, "not a valid compressed file", std::errc{}},
      {errc::bad_version, ZKW_E_VERSION, "compressed with an unsupported format version",
       std::errc{}},
      {errc::out_of_memory, ZKW_E_MEMORY, "out of memory or of handles",
       std::errc::not_enough_memory},
      {errc::bad_argument, ZKW_E_PARAM, "an argument was rejected", std::errc::invalid_argument},
      {errc::cancelled, ZKW_E_CANCELLED, "cancelled", std::errc::operation_canceled},
      {errc::other, ZKW_E_OTHER, "failed inside the library", std::errc{}},
  };
  EXPECT_STREQ(category().name(), "revaro");
  for (const Case& c : cases) {
    // The implicit conversion is part of the test: it compiles only while errc is registered as an
    // error code enumeration.
    const std::error_code code = c.status;
    SCOPED_TRACE(c.value);
    EXPECT_EQ(code.value(), c.value);
    // Standard error categories are compared by address. A second instance would make codes with
    // equal numbers compare unequal, so the very same object is required.
    EXPECT_EQ(&code.category(), &category());
    EXPECT_EQ(code, status_code(static_cast<ZKW_STATUS>(c.value)));
    EXPECT_EQ(code.message(), c.text);
    // std::errc{} has the value 0 and serves as the mark for no portable match. Such a status must
    // keep its default condition in the library's own category rather than borrow a misleading
    // one.
    if (c.condition != std::errc{}) {
      EXPECT_EQ(code, c.condition);
    } else {
      EXPECT_EQ(code.default_error_condition().category(), category());
    }
  }
  EXPECT_FALSE(status_code(ZKW_OK));
  // A number outside the table still yields a text, with the number in it.
  EXPECT_EQ(category().message(99), "unknown status 99");
}

TEST(Error, CarriesTheStatusAndNamesTheFile) {
  TempDir dir;
  const std::string missing = dir.file("missing.zkw");
  try {
    File f(missing);
    FAIL() << "opened a missing file";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), errc::open_failed);
    // The text is built from the operation, the path, the message of the status and, in
    // parentheses, the cause from the system.
    EXPECT_EQ(std::string(e.what()), "revaro: open " + missing +
                                         ": cannot be opened or created (No such file or directory)");
    const auto* ours = dynamic_cast<const error*>(&e);
    // ASSERT ends the test here if the cast gave null, before the pointer is used below.
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->cause(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(ours->path1(), missing);
    EXPECT_TRUE(ours->path2().empty());
    const error copied = *ours;  // exceptions are copied; the paths go along
    EXPECT_EQ(copied.path1(), missing);
  }
}

TEST(Error, OpenFailuresAsCodesWithoutThrowing) {
  TempDir dir;
  const std::string damaged = dir.file("damaged.zkw");
  {
    File f(damaged, {.create = true});
    f.write(test::pattern(10000));
  }
  // The block map cut short: the file still claims to be compressed.
  std::string bytes = test::read_file(damaged);
  bytes.resize(bytes.size() - 3);
  ASSERT_TRUE(test::write_file(damaged, bytes));

  struct Case {
    const char* name;
    std::string path;
    Options options;
    errc expected;
  };
  // The numeric rows sit just outside the accepted ranges: a cache of 2048 and blocks of 64 and
  // 64512 bytes do work in other tests, while 2049, 63 and 64513 must fail. In the row with a 1 KB
  // cache, its 1024 bytes cannot hold one cache block of 2048. The path with a NUL has to be
  // refused as a whole, since as a C string it would end early and name the file "a" instead.
  const Case cases[] = {
      {"missing", dir.file("none"), {}, errc::open_failed},
      {"damaged", damaged, {}, errc::bad_format},
      {"negative cache", dir.file("a"), {.create = true, .cache_kb = -1}, errc::bad_argument},
      {"cache too big", dir.file("a"), {.create = true, .cache_kb = 2049}, errc::bad_argument},
      {"block too small", dir.file("a"), {.create = true, .block_size = 63}, errc::bad_argument},
      {"block too big", dir.file("a"), {.create = true, .block_size = 64513},
       errc::bad_argument},
      {"cache block not a power of two", dir.file("a"),
       {.create = true, .cache_block_size = 1000}, errc::bad_argument},
      {"cache block too big", dir.file("a"), {.create = true, .cache_block_size = 32768},
       errc::bad_argument},
      {"cache smaller than its block", dir.file("a"),
       {.create = true, .cache_kb = 1, .cache_block_size = 2048}, errc::bad_argument},
      {"empty path", "", {}, errc::bad_argument},
      {"NUL in the path", std::string(dir.file("a")) + '\0' + "b", {.create = true},
       errc::bad_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File f;
    std::error_code code;
    f.open(c.path, c.options, code);
    EXPECT_EQ(code, c.expected);
    // A failed open leaves the object closed, so it owns nothing that would need closing.
    EXPECT_FALSE(f.is_open());
  }
}

TEST(Error, ClosedFileRefusesEveryCall) {
  File f;
  std::error_code code;
  std::byte b[1];
  EXPECT_EQ(f.read(b, code), 0u);
  EXPECT_EQ(code, errc::bad_argument);
  EXPECT_EQ(f.write(b, code), 0u);
  EXPECT_EQ(code, errc::bad_argument);
  f.tell(code);
  EXPECT_EQ(code, errc::bad_argument);
  // Calls without a code argument report the same misuse by throwing.
  EXPECT_THROW(f.size(), error);
  EXPECT_THROW(f.seek(0), error);
  EXPECT_THROW(f.flush(), error);
  EXPECT_NO_THROW(f.close());  // closing a closed file does nothing
}


// The cause of a failed open compares equal to the portable value, thrown
// or given as a code, and the status stays the library's.
TEST(Error, CausesCompareEqualToThePortableValues) {
  TempDir dir;
  const std::string held = dir.file("held.zkw");
  // Stays open to the end of the test on purpose: while this writer holds the file, opening it for
  // writing must fail with operation_would_block.
  File writer(held, {.create = true});
  const std::string fifo = dir.file("fifo");
  // Opening a FIFO for reading ordinarily waits until some writer appears. Here the open has to
  // fail at once, or the test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    Options options;
    std::error_code cause;  // empty: none known
  };
  // The name of 300 characters exceeds the 255 bytes that common file systems allow. The FIFO row
  // expects an empty cause, which compares equal to a default error_code.
  const Case cases[] = {
      {dir.file("missing"), {}, make_error_code(std::errc::no_such_file_or_directory)},
      {dir.path(), {}, make_error_code(std::errc::is_a_directory)},
      {dir.file(std::string(300, 'n')), {.create = true},
       make_error_code(std::errc::filename_too_long)},
      {held, {.write = true}, make_error_code(std::errc::operation_would_block)},
      {fifo, {}, {}},
  };
  for (const Case& c : cases) {
    // Cuts the path so that the overlong name does not flood the trace.
    SCOPED_TRACE(c.path.substr(0, 80));
    try {
      File f(c.path, c.options);
      ADD_FAILURE() << "opened";
    } catch (const error& e) {
      EXPECT_EQ(e.code(), errc::open_failed);
      EXPECT_EQ(e.cause(), c.cause);
    }
    std::error_code code;
    File f;
    f.open(c.path, c.options, code);
    EXPECT_EQ(code, errc::open_failed);
    // failure_code() takes no argument to say which call is meant, so it is read directly after
    // the failing open.
    EXPECT_EQ(failure_code(), c.cause);
  }
  File f;
  std::error_code code;
  f.open(fifo, {}, code);
  // No portable value fits this failure, so only the text tells the user why.
  EXPECT_EQ(failure_text(), "not a regular file");
}

}  // namespace
}  // namespace revaro
