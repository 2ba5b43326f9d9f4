// The index of pages whose old bytes a transaction has saved: marks kept
// apart across its chunks and tables, up to the last page of a file of the
// pager's largest length, and nothing past it.
#include <gtest/gtest.h>

#include <cstdint>

#include "pager/pager.h"
#include "pager/saved_index.h"

namespace revaro {
namespace {

constexpr uint32_t kLastPage =
    static_cast<uint32_t>(PAGER_LENGTH_LIMIT / PAGER_PAGE_SIZE);

TEST(SavedIndex, MarksEveryPageOfTheLargestFileApart) {
  const uint32_t pages[] = {0,
                            1,
                            SAVED_CHUNK_PAGES - 1,
                            SAVED_CHUNK_PAGES,
                            SAVED_CHUNK_PAGES * SAVED_TABLE_CHUNKS - 1,
                            SAVED_CHUNK_PAGES * SAVED_TABLE_CHUNKS,
                            static_cast<uint32_t>((uint64_t{1} << 32) / PAGER_PAGE_SIZE),  // 4 GiB
                            kLastPage};
  SAVED_INDEX index = {};
  for (const uint32_t page : pages) {
    SCOPED_TRACE(page);
    EXPECT_FALSE(saved_has(&index, page));
    ASSERT_TRUE(saved_mark(&index, page));
    EXPECT_TRUE(saved_has(&index, page));
  }
  for (const uint32_t page : pages) {
    EXPECT_TRUE(saved_has(&index, page)) << page;
    if (page != kLastPage) {
      EXPECT_FALSE(saved_has(&index, page + 2)) << page;
    }
  }
  // Past every table: never marked.
  const uint32_t beyond = SAVED_CHUNK_PAGES * SAVED_TABLE_CHUNKS * SAVED_TABLES;
  EXPECT_GT(beyond, kLastPage);
  EXPECT_FALSE(saved_mark(&index, beyond));
  EXPECT_FALSE(saved_has(&index, beyond));
  saved_clear(&index);
  for (const uint32_t page : pages) EXPECT_FALSE(saved_has(&index, page));
}

}  // namespace
}  // namespace revaro
