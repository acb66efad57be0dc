// CFlatIndex against std::map: random sets, erases and lookups over keys chosen to share homes,
// so that probing runs wrap around the table and erasing has to shift entries back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <windows.h>

#include "FlatIndex.h"

namespace {

template <class K>
void CheckSame(CFlatIndex<K, int> &index, const std::map<K, int> &model, K key) {
  const int *found = index.Find(key);
  auto it = model.find(key);
  ASSERT_EQ(found != nullptr, it != model.end()) << "key " << key;
  if (found) {
    ASSERT_EQ(*found, it->second) << "key " << key;
  }
  ASSERT_EQ(index.Get(key), it != model.end() ? it->second : 0) << "key " << key;
}

template <class K>
void RunAgainstModel(uint32_t seed, K keySpan, K keyStride) {
  std::mt19937 rng(seed);
  CFlatIndex<K, int> index;
  std::map<K, int> model;
  std::uniform_int_distribution<int> op(0, 9);
  std::uniform_int_distribution<uint64_t> pick(0, static_cast<uint64_t>(keySpan) - 1);
  for (int step = 0; step < 20000; ++step) {
    const K key = static_cast<K>(pick(rng) * static_cast<uint64_t>(keyStride));
    const int o = op(rng);
    if (o < 5) {
      ASSERT_TRUE(index.Set(key, step));
      model[key] = step;
    } else if (o < 9) {
      index.Erase(key);
      model.erase(key);
    } else if (step % 997 == 0) {
      index.Clear();
      model.clear();
    }
    ASSERT_EQ(index.Size(), model.size());
    CheckSame(index, model, key);
    CheckSame(index, model, static_cast<K>(key + keyStride));
  }
  size_t seen = 0;
  index.ForEach([&](K key, int value) {
    ++seen;
    auto it = model.find(key);
    ASSERT_NE(it, model.end());
    EXPECT_EQ(it->second, value);
  });
  EXPECT_EQ(seen, model.size());
}

TEST(FlatIndexTest, AgreesWithAnOrderedMap) {
  struct Case {
    const char *what;
    uint64_t span, stride;
  };
  const Case cases[] = {
      {"dense small keys", 64, 1},
      {"keys far apart", 5000, 4096},
      {"pointer-like keys 16 apart", 3000, 16},
      {"keys a large power of two apart", 3000, 1 << 16},
      {"keys an odd stride apart", 3000, 48},
  };
  for (const Case &c : cases)
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
      RunAgainstModel<ULONG_PTR>(seed, static_cast<ULONG_PTR>(c.span), static_cast<ULONG_PTR>(c.stride));
      RunAgainstModel<int>(seed, static_cast<int>(c.span), static_cast<int>(c.stride));
    }
}

TEST(FlatIndexTest, NegativeAndExtremeKeys) {
  CFlatIndex<int, int> index;
  const int keys[] = {0, -1, 1, INT32_MIN, INT32_MAX, -3000, 3000};
  for (int k : keys) ASSERT_TRUE(index.Set(k, k / 2));
  for (int k : keys) {
    ASSERT_NE(index.Find(k), nullptr);
    EXPECT_EQ(*index.Find(k), k / 2);
  }
  index.Erase(-1);
  EXPECT_EQ(index.Find(-1), nullptr);
  EXPECT_EQ(index.Size(), 6u);
  EXPECT_EQ(index.Find(42), nullptr);
}

// Homes follow the keys' order, so keys can crowd one stretch of the table: keys a multiple of the
// table apart, or a dense run that keys off its alignment or from elsewhere land on. Each pattern
// must leave no key far from its home once the index has been reserved again, and lose nothing.
TEST(FlatIndexTest, CrowdingKeysAreSpreadAgain) {
  struct Case {
    const char *what;
    int count;
    std::function<ULONG_PTR(int)> key;
  };
  const ULONG_PTR distant = static_cast<ULONG_PTR>(1) << (sizeof(ULONG_PTR) * 8 - 4);
  const Case cases[] = {
      {"a table apart", 4096, [](int i) { return (static_cast<ULONG_PTR>(i) << 20) | 16; }},
      // 4100 keys and 4000 more: the table does not grow again after the first 4100, as growing
      // would spread them
      {"a dense run, then keys off its alignment", 8100,
       [](int i) { return 0x100000 + 32 * static_cast<ULONG_PTR>(i < 4100 ? i : i - 4100) + (i < 4100 ? 0 : 8); }},
      {"a dense run, then keys from far away on it", 8100,
       [distant](int i) { return (i < 4100 ? 0x100000 : distant) + 32 * static_cast<ULONG_PTR>(i < 4100 ? i : i - 4100); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CFlatIndex<ULONG_PTR, int> index;
    std::set<ULONG_PTR> model;
    for (int i = 0; i < c.count; ++i) {
      ASSERT_TRUE(index.Set(c.key(i), i));
      model.insert(c.key(i));
    }
    ASSERT_TRUE(index.Reserve());
    EXPECT_LE(index.MaxDistance(), (CFlatIndex<ULONG_PTR, int>::kMaxDistance));
    for (int i = 0; i < c.count; i += 2) {
      index.Erase(c.key(i));
      model.erase(c.key(i));
    }
    ASSERT_EQ(index.Size(), model.size());
    for (int i = 0; i < c.count; ++i) {
      const int *found = index.Find(c.key(i));
      ASSERT_EQ(found != nullptr, model.count(c.key(i)) == 1) << i;
      if (found) {
        EXPECT_EQ(*found, i);
      }
      EXPECT_EQ(index.Find(c.key(i) + 4), nullptr);
    }
  }
}

}  // namespace
