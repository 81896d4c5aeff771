#include "compiler/nameindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using Reference = std::unordered_map<std::string, int>;

// Same size, same keys, same values, and iteration visits each entry once.
void ExpectSameContents(const NameIndex<int>& index, const Reference& reference, const std::vector<std::string>& pool) {
  ASSERT_EQ(index.size(), reference.size());
  EXPECT_EQ(index.empty(), reference.empty());
  for (const std::string& key : pool) {
    auto want = reference.find(key);
    auto got = index.find(key);
    ASSERT_EQ(index.count(key), reference.count(key)) << "key '" << key << "'";
    if (want == reference.end()) {
      EXPECT_TRUE(got == index.end()) << "key '" << key << "'";
    } else {
      ASSERT_TRUE(got != index.end()) << "key '" << key << "'";
      EXPECT_EQ(got->first, key);
      EXPECT_EQ(got->second, want->second) << "key '" << key << "'";
    }
  }
  std::set<std::string> visited;
  for (auto it = index.begin(); it != index.end(); ++it) {
    EXPECT_TRUE(visited.insert(it->first).second) << "visited twice: '" << it->first << "'";
    auto want = reference.find(it->first);
    ASSERT_NE(want, reference.end()) << "stray key '" << it->first << "'";
    EXPECT_EQ((*it).second, want->second);
  }
  EXPECT_EQ(visited.size(), reference.size());
}

std::vector<std::string> KeyPool(std::size_t names) {
  std::vector<std::string> pool = {"",
                                   std::string("A\0", 2),
                                   std::string("\0", 1),
                                   "A",
                                   "A_NAME_LONGER_THAN_THE_SMALL_STRING_BUFFER",
                                   "A_NAME_LONGER_THAN_THE_SMALL_STRING_BUFFEQ"};
  for (std::size_t i = 1; pool.size() < names; ++i) pool.push_back("VAR" + std::to_string(i));
  pool.resize(names);
  return pool;
}

// Random operations checked against std::unordered_map. The small pools keep
// the map at a capacity of 8 or 16, so most keys share probe chains and
// erasing shifts entries around the end of the array.
TEST(NameIndex, MatchesUnorderedMapUnderRandomOperations) {
  for (std::size_t poolSize : {4, 7, 13, 60}) {
    SCOPED_TRACE("pool of " + std::to_string(poolSize));
    const std::vector<std::string> pool = KeyPool(poolSize);
    std::mt19937 random(static_cast<unsigned>(poolSize));
    std::uniform_int_distribution<std::size_t> pickKey(0, pool.size() - 1);
    std::uniform_int_distribution<int> pickOp(0, 99);
    NameIndex<int> index;
    Reference reference;
    for (int phase = 0; phase < 6; ++phase) {
      for (int step = 0; step < 1000; ++step) {
        const std::string& key = pool[pickKey(random)];
        const int value = static_cast<int>(random() % 1000);
        const int op = pickOp(random);
        if (op < 25) {
          index[key] = value;
          reference[key] = value;
        } else if (op < 45) {
          auto [got, gotInserted] = index.try_emplace(key, value);
          auto [want, wantInserted] = reference.try_emplace(key, value);
          ASSERT_EQ(gotInserted, wantInserted) << "key '" << key << "'";
          ASSERT_EQ(got->second, want->second);
        } else if (op < 65) {
          ASSERT_EQ(index.erase(key), reference.erase(key)) << "key '" << key << "'";
        } else if (op < 80) {
          auto it = index.find(key);
          ASSERT_EQ(it != index.end(), reference.count(key) == 1) << "key '" << key << "'";
          if (it != index.end()) index.erase(it);
          reference.erase(key);
        } else if (op < 90) {
          ASSERT_EQ(index[key], reference[key]) << "key '" << key << "'";
        } else if (op < 99) {
          const NameIndex<int>& constIndex = index;
          ASSERT_EQ(constIndex.count(key), reference.count(key)) << "key '" << key << "'";
        } else if (step % 4 == 0) {
          index.clear();
          reference.clear();
        }
      }
      ExpectSameContents(index, reference, pool);
      if (phase == 2) {
        index.clear();
        reference.clear();
        ExpectSameContents(index, reference, pool);
      }
    }
  }
}

TEST(NameIndex, GrowsThroughManyRehashesAndSpreadsNumberedNames) {
  constexpr int kNames = 400000;
  NameIndex<int> index;
  for (int i = 1; i <= kNames; ++i) index["VAR" + std::to_string(i)] = i;
  ASSERT_EQ(index.size(), static_cast<std::size_t>(kNames));
  EXPECT_LE(index.size(), index.capacity() - index.capacity() / 8);
  for (int i = 1; i <= kNames; ++i) {
    auto it = index.find("VAR" + std::to_string(i));
    ASSERT_TRUE(it != index.end()) << i;
    ASSERT_EQ(it->second, i);
  }
  for (std::string_view absent : {"VAR0", "VAR400001", "VAR", "var1", "VAR1 ", "VAR01", ""})
    EXPECT_EQ(index.count(absent), 0u) << absent;
  // A hash that ignored some bytes or kept the low bits alike would pile
  // these names into long runs; a well-spread one keeps every lookup short.
  // (Random hashing gives 150 to 200 here; keeping only 8 bytes gives ~5000.)
  EXPECT_LT(index.longest_probe(), 400u);
}

// Seven keys in one probe chain that wraps around the end of an 8-slot array,
// erased in every order: each erase must shift back exactly the entries whose
// home slot allows it, or the later ones become unreachable.
TEST(NameIndex, EraseShiftsBackTheProbeChainInEveryOrder) {
  constexpr std::array<std::size_t, 7> kHomes = {6, 6, 7, 7, 0, 6, 1};
  std::vector<std::string> keys;  // inserted in this order, so they fill slots 6,7,0..4
  for (std::size_t home : kHomes) {
    for (int n = 0;; ++n) {
      std::string key = "K" + std::to_string(n);
      if ((NameIndex<int>::HashName(key) & 7) != home) continue;
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      keys.push_back(key);
      break;
    }
  }
  ASSERT_EQ(keys.size(), kHomes.size());

  std::array<int, 7> order = {0, 1, 2, 3, 4, 5, 6};
  do {
    NameIndex<int> index;
    index.reserve(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) index[keys[k]] = static_cast<int>(k);
    ASSERT_EQ(index.capacity(), 8u);
    std::vector<bool> erased(keys.size(), false);
    for (int victim : order) {
      ASSERT_EQ(index.erase(keys[victim]), 1u);
      erased[victim] = true;
      for (std::size_t k = 0; k < keys.size(); ++k) {
        auto it = index.find(keys[k]);
        if (erased[k]) {
          ASSERT_TRUE(it == index.end()) << keys[k];
        } else {
          ASSERT_TRUE(it != index.end()) << keys[k] << " lost after erasing " << keys[victim];
          ASSERT_EQ(it->second, static_cast<int>(k));
        }
      }
    }
    ASSERT_TRUE(index.empty());
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(NameIndex, LooksUpByAViewIntoABufferAndStoresItsOwnCopy) {
  char buffer[] = "x:=VAR12+VAR1;";
  const std::string_view var12(buffer + 3, 5);
  const std::string_view var1(buffer + 9, 4);
  NameIndex<int> index;
  index[var12] = 12;
  EXPECT_TRUE(index.try_emplace(var1, 1).second);
  EXPECT_FALSE(index.try_emplace(var12, 99).second);
  EXPECT_EQ(index.find(var12)->second, 12);
  EXPECT_EQ(index.find(std::string_view(buffer + 3, 4))->second, 1);  // "VAR1", a prefix of VAR12
  EXPECT_EQ(index.count(std::string_view(buffer + 3, 6)), 0u);        // "VAR12+"

  buffer[3] = 'Z';  // the view now reads "ZAR12"; the stored key must not change
  EXPECT_EQ(index.count(var12), 0u);
  EXPECT_EQ(index.find("VAR12")->first, "VAR12");
  EXPECT_EQ(index.erase(var1), 1u);
  EXPECT_EQ(index.size(), 1u);
}

TEST(NameIndex, ReserveAndClearKeepTheArray) {
  NameIndex<int> index;
  index.reserve(112);
  const std::size_t capacity = index.capacity();
  ASSERT_EQ(capacity, 128u);  // 112 is exactly 7/8 of it
  int* first = &index["K0"];
  for (int i = 1; i < 112; ++i) index["K" + std::to_string(i)] = i;
  EXPECT_EQ(&index["K0"], first);  // nothing moved, and a present key does not grow the array
  EXPECT_EQ(index.capacity(), capacity);

  index["ONE_MORE"] = 1;
  EXPECT_GT(index.capacity(), capacity);
  const std::size_t grown = index.capacity();

  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.capacity(), grown);
  EXPECT_TRUE(index.begin() == index.end());
  EXPECT_EQ(index.count("K0"), 0u);
  EXPECT_EQ(index["K0"], 0);  // value-initialised again after clear
  EXPECT_EQ(index.size(), 1u);
  index.reserve(10);  // already room: no change
  EXPECT_EQ(index.capacity(), grown);
}

// Move-only values through growth, erase, clear and moves of the whole map;
// the sanitizer build catches any entry leaked or destroyed twice.
TEST(NameIndex, OwnsMoveOnlyValues) {
  NameIndex<std::unique_ptr<int>> index;
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(index.try_emplace("P" + std::to_string(i), std::make_unique<int>(i)).second);
  for (int i = 0; i < 1000; i += 2) ASSERT_EQ(index.erase("P" + std::to_string(i)), 1u);
  EXPECT_EQ(index["NEW"], nullptr);

  NameIndex<std::unique_ptr<int>> moved(std::move(index));
  EXPECT_EQ(moved.size(), 501u);
  for (int i = 1; i < 1000; i += 2) ASSERT_EQ(*moved.find("P" + std::to_string(i))->second, i);

  index["AGAIN"] = std::make_unique<int>(7);  // a moved-from map is empty and usable
  EXPECT_EQ(index.size(), 1u);
  index = std::move(moved);
  EXPECT_EQ(index.size(), 501u);
  EXPECT_EQ(index.count("AGAIN"), 0u);
  EXPECT_EQ(*index.find("P999")->second, 999);
  index.clear();
  EXPECT_TRUE(index.empty());
}

}  // namespace
