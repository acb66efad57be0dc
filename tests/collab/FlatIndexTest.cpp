// CFlatIndex against std::map: random sets, erases and lookups over keys chosen to share homes,
// so that probing runs wrap around the table and erasing has to shift entries back.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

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

}  // namespace
