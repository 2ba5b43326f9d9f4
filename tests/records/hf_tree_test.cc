// The on-disk free-space tree: insertion, removal, rebalancing and the
// check, on free chunks laid out by hand.
#include "records/hf_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "records/hf_space.h"
#include "records/store_model.h"
#include "support/mem_device.h"

namespace revaro {
namespace {

using test::MemDevice;
using test::put_store_word;
using test::RawStore;
using test::store_word;

class FreeTree : public testing::Test {
 protected:
  FreeTree() : store_(dev_) {}

  // A store of end bytes; chunks are placed by the tests.
  void layout(uint32_t end) {
    test::make_store(bytes(), end);
    store_.refresh();
  }
  // Places a free chunk and inserts it; the insert's result.
  uint32_t add(uint32_t q, uint32_t size) {
    test::put_free_chunk(bytes(), q, size);
    nodes_.insert(q);
    total_ += size;
    put_store_word(bytes(), 4, total_);
    return hf_tree_insert(file(), q);
  }
  uint32_t remove(uint32_t q) {
    const uint32_t got = hf_tree_remove(file(), q);
    if (got == q) {
      nodes_.erase(q);
      total_ -= store_word(bytes(), q) >> 2;
      put_store_word(bytes(), 4, total_);
    }
    return got;
  }
  std::string tree_fault() { return test::TreeValidator(bytes(), nodes_).run(); }
  uint32_t root() { return store_word(bytes(), 8); }
  uint32_t lesser(uint32_t q) { return store_word(bytes(), q + 4) & HF_LINK_MASK; }
  uint32_t greater(uint32_t q) { return store_word(bytes(), q + 8) & HF_LINK_MASK; }
  uint32_t code(uint32_t q) {
    return (store_word(bytes(), q + 4) >> 31) << 1 | store_word(bytes(), q + 8) >> 31;
  }
  const HF_FILE* file() { return &store_.file; }
  std::vector<uint8_t>& bytes() { return *store_.bytes; }

  MemDevice dev_;
  RawStore store_;
  std::set<uint32_t> nodes_;
  uint32_t total_ = 0;
};

TEST_F(FreeTree, FirstNodeBecomesTheRootWithNullLinks) {
  layout(200);
  put_store_word(bytes(), 16, 0xFFFFFFFF);  // stale link words are cleared
  put_store_word(bytes(), 20, 0xFFFFFFFF);
  EXPECT_EQ(add(12, 40), 12u);
  EXPECT_EQ(root(), 12u);
  EXPECT_EQ(store_word(bytes(), 16), 0u);
  EXPECT_EQ(store_word(bytes(), 20), 0u);
  EXPECT_EQ(hf_tree_check(file()), 0);
  EXPECT_EQ(remove(12), 12u);
  EXPECT_EQ(root(), 0u);
}

TEST_F(FreeTree, EqualSizesAreOrderedByPosition) {
  layout(200);
  EXPECT_EQ(add(60, 16), 60u);
  EXPECT_EQ(add(12, 16), 12u);
  EXPECT_EQ(add(100, 16), 100u);
  EXPECT_EQ(root(), 60u);
  EXPECT_EQ(lesser(60), 12u);
  EXPECT_EQ(greater(60), 100u);
  EXPECT_EQ(tree_fault(), "");
}

TEST_F(FreeTree, DescendingInsertsRotateRight) {
  layout(300);
  EXPECT_EQ(add(12, 48), 12u);
  EXPECT_EQ(add(100, 32), 100u);
  EXPECT_EQ(add(200, 16), 200u);
  EXPECT_EQ(root(), 100u);
  EXPECT_EQ(lesser(100), 200u);
  EXPECT_EQ(greater(100), 12u);
  EXPECT_EQ(code(100), 0u);
  EXPECT_EQ(code(200), 0u);
  EXPECT_EQ(code(12), 0u);
  EXPECT_EQ(hf_tree_check(file()), 0);
}

TEST_F(FreeTree, ZigZagInsertsRotateTwice) {
  layout(300);
  add(12, 48);
  add(100, 16);
  add(200, 32);  // lesser then greater: the lesser-greater double rotation
  EXPECT_EQ(root(), 200u);
  EXPECT_EQ(lesser(200), 100u);
  EXPECT_EQ(greater(200), 12u);
  EXPECT_EQ(tree_fault(), "");
}

TEST_F(FreeTree, PredecessorWithoutGreaterChildTakesTheRemovedPlace) {
  layout(400);
  add(12, 40);   // d, the root
  add(100, 24);  // d's lesser child l, with no greater child
  add(200, 56);  // d's greater child
  add(300, 16);  // l's lesser child
  ASSERT_EQ(root(), 12u);
  ASSERT_EQ(code(12), 1u);
  EXPECT_EQ(remove(12), 12u);
  EXPECT_EQ(root(), 100u);
  EXPECT_EQ(lesser(100), 300u);  // keeps its own lesser subtree
  EXPECT_EQ(greater(100), 200u);  // gains d's greater subtree
  EXPECT_EQ(code(100), 0u);      // d's code 1, then the lesser side shrank
  EXPECT_EQ(tree_fault(), "");
}

TEST_F(FreeTree, DuplicateInsertAndAbsentRemoveChangeNothing) {
  layout(300);
  add(12, 48);
  add(100, 32);
  const std::vector<uint8_t> before = bytes();
  EXPECT_EQ(hf_tree_insert(file(), 100), 100u);
  EXPECT_EQ(hf_tree_insert(file(), 12), 12u);
  EXPECT_EQ(bytes(), before);
  test::put_free_chunk(bytes(), 200, 16);
  const std::vector<uint8_t> with_chunk = bytes();
  EXPECT_EQ(hf_tree_remove(file(), 200), 0u);
  EXPECT_EQ(bytes(), with_chunk);
}

TEST_F(FreeTree, RandomInsertsAndRemovesStayBalanced) {
  std::mt19937 rng(7);
  std::vector<uint32_t> positions, sizes;
  uint32_t q = 12;
  for (int i = 0; i < 300; ++i) {
    sizes.push_back(16 + rng() % 5 * 8);  // many equal sizes
    positions.push_back(q);
    q += sizes.back() + 16;
  }
  layout(q);
  for (size_t i = 0; i < positions.size(); ++i)
    ASSERT_EQ(add(positions[i], sizes[i]), positions[i]);
  ASSERT_EQ(tree_fault(), "");
  ASSERT_EQ(hf_tree_check(file()), 0);
  std::shuffle(positions.begin(), positions.end(), rng);
  for (size_t i = 0; i < positions.size(); ++i) {
    ASSERT_EQ(remove(positions[i]), positions[i]);
    ASSERT_EQ(tree_fault(), "") << "after removing " << i + 1;
    if (i % 2 == 1) {  // put every other one back again
      ASSERT_EQ(add(positions[i], store_word(bytes(), positions[i]) >> 2),
                positions[i]);
      ASSERT_EQ(hf_tree_check(file()), 0);
    }
  }
}

TEST_F(FreeTree, CarvingPrefersTheLargestChunkHighestOnTheLesserWalk) {
  layout(400);
  add(100, 100);  // T: the first node of the largest size going greater
  add(12, 50);
  add(250, 100);  // the last node going greater
  ASSERT_EQ(root(), 100u);
  // need 60: the best fit (100) would leave 40, so the record is carved
  // from a largest chunk; T itself is met first on the lesser walk.
  EXPECT_EQ(hf_choose_chunk(file(), 56, false), 100u);
  EXPECT_EQ(hf_choose_chunk(file(), 56, true), 100u);
  EXPECT_EQ(hf_choose_chunk(file(), 96, false), 100u);  // fits T whole
  EXPECT_EQ(hf_choose_chunk(file(), 90, true), 0u);     // 6 would be left
  EXPECT_EQ(hf_choose_chunk(file(), 97, false), 0u);
}

TEST_F(FreeTree, CarvingTakesTheLastLargestChunkDownTheLesserLinks) {
  layout(600);
  add(250, 100);
  add(100, 100);
  add(400, 100);
  add(12, 40);
  ASSERT_EQ(root(), 250u);
  ASSERT_EQ(lesser(250), 100u);
  EXPECT_EQ(hf_choose_chunk(file(), 20, false), 100u);
}

TEST_F(FreeTree, CheckRejectsWrongCodesTotalsFootersAndOrder) {
  layout(300);
  add(12, 48);
  add(100, 32);
  ASSERT_EQ(hf_tree_check(file()), 0);
  put_store_word(bytes(), 4, total_ + 1);
  EXPECT_EQ(hf_tree_check(file()), -1);
  put_store_word(bytes(), 4, total_);
  put_store_word(bytes(), 20, store_word(bytes(), 20) ^ HF_BALANCE_BIT);
  EXPECT_EQ(hf_tree_check(file()), -1);
  put_store_word(bytes(), 20, store_word(bytes(), 20) ^ HF_BALANCE_BIT);
  put_store_word(bytes(), 12 + 48 - 4, 13);
  EXPECT_EQ(hf_tree_check(file()), -1);
  put_store_word(bytes(), 12 + 48 - 4, 12);
  put_store_word(bytes(), 100, 64u << 2);  // now greater than its parent
  put_store_word(bytes(), 100 + 64 - 4, 100);
  EXPECT_EQ(hf_tree_check(file()), -1);
}

// A chain of n nodes linked through their greater links (not balanced).
void chain(std::vector<uint8_t>& f, int n) {
  for (int i = 0; i < n; ++i) {
    const uint32_t q = 12 + 32 * i;
    test::put_free_chunk(f, q, 16);
    put_store_word(f, q, (16u + i) << 2);
    put_store_word(f, q + 4, 0);
    put_store_word(f, q + 8, i + 1 < n ? q + 32 : 0);
  }
  put_store_word(f, 8, 12);
}

TEST_F(FreeTree, TreesDeeperThanThePathFail) {
  layout(12 + 32 * 40 + 64);
  chain(bytes(), 40);
  const uint32_t q = 12 + 32 * 40;
  test::put_free_chunk(bytes(), q, 64);
  const std::vector<uint8_t> before = bytes();
  EXPECT_EQ(hf_tree_insert(file(), q), HF_FAILED);
  EXPECT_EQ(hf_tree_remove(file(), 12 + 32 * 39), HF_FAILED);
  EXPECT_EQ(bytes(), before);  // the walk down fails before any write
  EXPECT_EQ(hf_tree_check(file()), -1);
  uint32_t size = HF_MAX_END, best = 0;
  EXPECT_EQ(hf_best_fit(file(), 12, 60, &size, &best), -1);
  EXPECT_EQ(hf_choose_chunk(file(), 200, false), HF_FAILED);
}

TEST_F(FreeTree, CyclesFail) {
  layout(200);
  add(12, 16);
  add(100, 48);
  put_store_word(bytes(), 100 + 4, 100);  // 100's lesser link points at itself
  EXPECT_EQ(hf_tree_check(file()), -1);
  test::put_free_chunk(bytes(), 60, 24);
  EXPECT_EQ(hf_tree_insert(file(), 60), HF_FAILED);
  EXPECT_EQ(hf_tree_remove(file(), 60), HF_FAILED);
  EXPECT_EQ(hf_choose_chunk(file(), 20, false), HF_FAILED);
  // A node reached twice (both links of the root at one child).
  layout(200);
  nodes_.clear();
  total_ = 0;
  add(12, 16);
  add(100, 48);
  put_store_word(bytes(), 100 + 4, 12);
  put_store_word(bytes(), 12 + 8, 100);
  EXPECT_EQ(hf_tree_check(file()), -1);
}

TEST_F(FreeTree, LinksOutsideTheStoreAndShortChunksFail) {
  layout(200);
  add(12, 16);
  put_store_word(bytes(), 12 + 8, 5000);
  EXPECT_EQ(hf_tree_check(file()), -1);
  test::put_free_chunk(bytes(), 100, 48);
  EXPECT_EQ(hf_tree_insert(file(), 100), HF_FAILED);
  put_store_word(bytes(), 12 + 8, 0);
  put_store_word(bytes(), 12, 8u << 2);  // below the minimum chunk
  EXPECT_EQ(hf_tree_insert(file(), 100), HF_FAILED);
  EXPECT_EQ(hf_tree_check(file()), -1);
}

}  // namespace
}  // namespace revaro
