/*
 * Tests a height-balanced binary tree whose nodes carry their payload and are ordered by a
 * comparison function given with the call. The helpers insert and remove wrap the tree calls for
 * 32-bit keys, and check walks a tree to verify its balance and gather its keys. Removal hands the
 * node back to the caller, who frees it or inserts it again; tree_free_all frees what is still
 * linked. Most tests create a CountingMemory before the first insertion, so that its live count
 * can show leaked nodes.
 */
#include "base/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/memory.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

int32_t key_of(const TREE_NODE* node) {
  // Copied by bytes, which needs neither an aligned payload nor an int32_t object in it.
  int32_t k;
  std::memcpy(&k, tree_payload(node), sizeof k);
  return k;
}

int16_t by_key(const void* a, const void* b) {
  int32_t x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  // Compared rather than subtracted, since the difference of two keys may overflow.
  return x < y ? -1 : (x > y ? 1 : 0);
}

TREE_NODE* insert(TREE_NODE** root, int32_t k) {
  return tree_insert_copy(root, &k, sizeof k, by_key);
}

TREE_NODE* remove(TREE_NODE** root, int32_t k) {
  return tree_remove(root, &k, by_key);
}

// Checks order, heights and every balance byte; returns the height.
int check(const TREE_NODE* node, std::vector<int32_t>* keys) {
  if (node == nullptr) return 0;
  // The low side is visited before the node and the high side after it, so the keys come out in
  // tree order.
  const int low = check(node->low, keys);
  keys->push_back(key_of(node));
  const int high = check(node->high, keys);
  const char want = high > low ? TREE_HIGH : (low > high ? TREE_LOW : TREE_EVEN);
  EXPECT_LE(std::abs(high - low), 1) << "at key " << key_of(node);
  EXPECT_EQ(node->balance, want) << "at key " << key_of(node);
  return 1 + std::max(low, high);
}

std::vector<int32_t> keys_of(const TREE_NODE* root) {
  std::vector<int32_t> keys;
  // Gathering the keys also runs the balance checks on each node, so a call is useful even when
  // its result is dropped.
  check(root, &keys);
  return keys;
}

TEST(Tree, AscendingInsertRotatesOnce) {
  test::CountingMemory memory;
  TREE_NODE* root = nullptr;
  for (int32_t k : {1, 2, 3}) insert(&root, k);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(key_of(root), 2);
  EXPECT_EQ(key_of(root->low), 1);
  EXPECT_EQ(key_of(root->high), 3);
  for (const TREE_NODE* n : {root, root->low, root->high})
    EXPECT_EQ(n->balance, TREE_EVEN);
  tree_free_all(root);
  EXPECT_EQ(memory.live(), 0);
}

TEST(Tree, DoubleRotationOnThreeOneTwo) {
  test::CountingMemory memory;
  TREE_NODE* root = nullptr;
  // 2 lands on the high side of 1, which is on the low side of 3. One rotation at 3 would only
  // move the imbalance to the other side, so 2 has to rise two levels.
  for (int32_t k : {3, 1, 2}) insert(&root, k);
  EXPECT_EQ(key_of(root), 2);
  EXPECT_EQ(key_of(root->low), 1);
  EXPECT_EQ(key_of(root->high), 3);
  EXPECT_EQ(keys_of(root), (std::vector<int32_t>{1, 2, 3}));
  tree_free_all(root);
  EXPECT_EQ(memory.live(), 0);
}

TEST(Tree, DuplicateInsertReturnsExistingAndFreesTheCopy) {
  test::CountingMemory memory;
  TREE_NODE* root = nullptr;
  TREE_NODE* first = insert(&root, 7);
  EXPECT_EQ(insert(&root, 7), first);
  EXPECT_EQ(memory.live(), 1);
  // The copy for 8 cannot be allocated, so the insertion returns null and the tree keeps its one
  // node.
  memory.fail_nth(1);
  EXPECT_EQ(insert(&root, 8), nullptr);
  EXPECT_EQ(tree_count(root), 1u);
  tree_free_all(root);
  EXPECT_EQ(memory.live(), 0);
}

TEST(Tree, RemovingTheRootOfTwoOneThreePutsThePredecessorThere) {
  test::CountingMemory memory;
  TREE_NODE* root = nullptr;
  for (int32_t k : {2, 1, 3}) insert(&root, k);
  TREE_NODE* two = remove(&root, 2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(key_of(two), 2);
  EXPECT_EQ(key_of(root), 1);
  EXPECT_EQ(root->low, nullptr);
  EXPECT_EQ(key_of(root->high), 3);
  EXPECT_EQ(root->balance, TREE_HIGH);
  mem_free(two);
  EXPECT_EQ(remove(&root, 42), nullptr);
  EXPECT_EQ(key_of(root), 1);
  // Removing down to one node, then that node, leaves the empty tree.
  mem_free(remove(&root, 1));
  EXPECT_EQ(key_of(root), 3);
  TREE_NODE* last = remove(&root, 3);
  EXPECT_EQ(key_of(last), 3);
  EXPECT_EQ(root, nullptr);
  mem_free(last);
  EXPECT_EQ(memory.live(), 0);
}

TEST(Tree, RemovedNodeCanBeReinsertedUnderANewKey) {
  TREE_NODE* root = nullptr;
  for (int32_t k = 0; k < 20; ++k) insert(&root, k * 10);
  TREE_NODE* node = remove(&root, 50);
  ASSERT_NE(node, nullptr);
  const int32_t fresh = 55;
  // The key may change only while the node is out of the tree; changed in place, it would break
  // the order that lookups follow.
  std::memcpy(tree_payload(node), &fresh, sizeof fresh);
  EXPECT_EQ(tree_insert(&root, node, by_key), node);
  EXPECT_EQ(tree_find(root, &fresh, by_key), node);
  const int32_t old = 50;
  EXPECT_EQ(tree_find(root, &old, by_key), nullptr);
  keys_of(root);
  tree_free_all(root);
}

TEST(Tree, RandomSequencesMatchASetAndStayBalanced) {
  test::CountingMemory memory;
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    TREE_NODE* root = nullptr;
    std::set<int32_t> model;
    // With 64 keys, duplicates and successful removals are frequent; with 5000 the tree grows
    // larger and more removals miss.
    const int32_t range = round % 2 == 0 ? 64 : 5000;
    for (int step = 0; step < 1500; ++step) {
      const int32_t k = static_cast<int32_t>(rng() % range);
      if (rng() % 3 != 0) {
        TREE_NODE* n = insert(&root, k);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(key_of(n), k);
        model.insert(k);
      } else {
        TREE_NODE* n = remove(&root, k);
        EXPECT_EQ(n != nullptr, model.erase(k) == 1);
        if (n != nullptr) {
          EXPECT_EQ(key_of(n), k);
          mem_free(n);
        }
      }
      const std::vector<int32_t> keys = keys_of(root);
      ASSERT_TRUE(std::equal(keys.begin(), keys.end(), model.begin(),
                             model.end()))
          << "round " << round << " step " << step;
      ASSERT_EQ(memory.live(), static_cast<long>(model.size()));
    }
    for (int32_t k : model) ASSERT_NE(tree_find(root, &k, by_key), nullptr);
    tree_free_all(root);
    EXPECT_EQ(memory.live(), 0);
  }
}

// A search callback answers 0 for the node it wants, so this one picks an odd key.
int16_t find_odd(const void* payload, void*) {
  int32_t k;
  std::memcpy(&k, payload, sizeof k);
  return k % 2 != 0 ? 0 : 1;
}

int16_t by_key_descending(const void* a, const void* b) {
  // The negation fits because by_key returns only -1, 0 or 1.
  return static_cast<int16_t>(-by_key(a, b));
}

TEST(Tree, SetOperations) {
  test::CountingMemory memory;
  auto build = [](std::initializer_list<int32_t> keys) {
    TREE_NODE* root = nullptr;
    for (int32_t k : keys) insert(&root, k);
    return root;
  };
  TREE_NODE* a = build({1, 2, 3, 4, 5});
  // The second tree is used up by each set operation: none of its nodes may be touched or freed by
  // the caller afterwards. Here 4 and 5 are in both trees and stay once.
  tree_merge(&a, build({4, 5, 6, 7}), by_key);
  EXPECT_EQ(keys_of(a), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  tree_subtract(&a, build({2, 4, 9}), by_key);
  EXPECT_EQ(keys_of(a), (std::vector<int32_t>{1, 3, 5, 6, 7}));
  tree_intersect(&a, build({3, 6, 8}), by_key);
  EXPECT_EQ(keys_of(a), (std::vector<int32_t>{3, 6}));
  EXPECT_EQ(tree_count(a), 2u);
  EXPECT_EQ(memory.live(), 2);

  tree_merge(&a, build({1, 9, 12}), by_key);
  // The tree now holds 1, 3, 6, 9 and 12. Which of the odd keys is found depends on its shape, so
  // only oddness is checked.
  TREE_NODE* odd = tree_search(a, find_odd, nullptr);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(key_of(odd) % 2, 1);
  tree_resort(&a, by_key_descending);
  std::vector<int32_t> down;
  check(a, &down);
  EXPECT_EQ(down, (std::vector<int32_t>{12, 9, 6, 3, 1}));
  tree_free_all(a);
  EXPECT_EQ(memory.live(), 0);
  EXPECT_EQ(tree_count(nullptr), 0u);
  tree_free_all(nullptr);
}

int16_t by_text(const void* a, const void* b) {
  const int r = std::strcmp(static_cast<const char*>(a),
                            static_cast<const char*>(b));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

TEST(Tree, PairsAndStrings) {
  test::CountingMemory memory;
  TREE_NODE* root = nullptr;
  TREE_NODE* pear = tree_insert_string(&root, "pear", by_text);
  EXPECT_STREQ(static_cast<const char*>(tree_payload(pear)), "pear");
  EXPECT_EQ(tree_insert_string(&root, "pear", by_text), pear);
  // The payload is the key's 6 bytes with its terminator, then the 4 bytes of the value, which
  // therefore starts at offset 6. by_text stops at the first terminator and so compares keys only.
  TREE_NODE* apple =
      tree_insert_pair(&root, "apple", 6, "red", 4, by_text);
  EXPECT_STREQ(static_cast<const char*>(tree_payload(apple)) + 6, "red");
  EXPECT_EQ(tree_insert_pair(&root, "apple", 6, nullptr, 4, by_text), apple);
  tree_delete(&root, "pear", by_text);
  tree_delete(&root, "fig", by_text);
  EXPECT_EQ(tree_count(root), 1u);
  tree_free_all(root);
  EXPECT_EQ(memory.live(), 0);
}

}  // namespace
}  // namespace revaro
