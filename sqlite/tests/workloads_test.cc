// Every workload on the default VFS and on "revaro": the same answers, and
// a sound database after reopening.
#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

#include "revaro/revaro.h"
#include "sql.h"
#include "support/temp_dir.h"
#include "workload.h"

namespace revaro::sqlite::test {
namespace {

struct Storage {
  const char* name;
  const char* parameters;  // URI parameters of the revaro database
  int16_t kind;            // what ZKW_EXISTS must say of the file
};

const Storage kStorages[] = {
    {"compressed", "", ZKW_LIBRARY_VERSION},
    {"plain", "compressed=0", ZKW_KIND_PLAIN},
    {"compressed_small_blocks", "block=1024&cache_kb=64", ZKW_LIBRARY_VERSION},
    {"compressed_format2", "format=2&block=4096", 200},
};

// The storage by its name in test output.
void PrintTo(const Storage& storage, std::ostream* out) { *out << storage.name; }

// The parameter is an index into workloads() and a storage. Each test gets its own fixture object
// and so its own directory, and the VFS is registered before any database is opened.
class Workloads
    : public ::testing::TestWithParam<std::tuple<size_t, Storage>> {
 protected:
  void SetUp() override { register_vfs(); }
  revaro::test::TempDir dir_;
};

TEST_P(Workloads, GiveTheDefaultVfsAnswers) {
  const Workload& workload = workloads()[std::get<0>(GetParam())];
  const Storage& storage = std::get<1>(GetParam());
  const std::string reference = dir_.file("reference.db");
  const std::string stored = dir_.file("stored.db");
  const std::string revaro_uri = uri(stored, "revaro", storage.parameters);
  {
    // Both connections live in this scope only, so they are closed before the databases are opened
    // again.
    Db plain(uri(reference, ""));
    Db ours(revaro_uri);
    ASSERT_TRUE(plain.ok()) << plain.error();
    ASSERT_TRUE(ours.ok()) << ours.error();
    ASSERT_EQ(workload.run(plain.get()), SQLITE_OK) << plain.error();
    ASSERT_EQ(workload.run(ours.get()), SQLITE_OK)
        << sqlite3_errmsg(ours.get());
    EXPECT_EQ(ours.rows(workload.check), plain.rows(workload.check));
  }
  // Fresh connections start with empty page caches, so these answers come from what was stored.
  Db plain(uri(reference, ""));
  Db ours(revaro_uri);
  const std::string expected = plain.rows(workload.check);
  // Two equal error texts would pass the comparison below, so an answer that begins with "error"
  // ends the test here.
  ASSERT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
  // A plain truth check keeps a mismatch from printing both answers; the blob's hex text alone has
  // 6291456 characters.
  EXPECT_TRUE(ours.rows(workload.check) == expected);
  EXPECT_EQ(ours.rows("PRAGMA integrity_check"), "ok\n");
  int16_t kind = -1;
  ZKW_EXISTS(stored.c_str(), &kind, nullptr, nullptr);
  EXPECT_EQ(kind, storage.kind);
}

// The range excludes its end, so 6 workloads times 4 storages give 24 tests.
INSTANTIATE_TEST_SUITE_P(
    All, Workloads,
    ::testing::Combine(::testing::Range<size_t>(0, workloads().size()),
                       ::testing::ValuesIn(kStorages)),
    [](const auto& info) {
      // Joins both names, as in "large_blob_plain"; test names must be unique and hold only
      // letters, digits and underscores.
      return std::string(workloads()[std::get<0>(info.param)].name) + "_" +
             std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace revaro::sqlite::test
