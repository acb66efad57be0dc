// FlatIndex.h : a small hash map from an integer key to a value, for the broker's lookups.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

// Open addressing with linear probing over a power-of-two table at most 7/8 full, kept in Robin
// Hood order: along a run, keys sit in the order of their home slots, so a lookup stops at the
// first key that is nearer its home than the lookup is to its own, and erasing shifts back only
// the displaced keys behind the gap. There are no tombstones.
//
// A key's home is its own value modulo the table, below the low bits that every key shares (the
// alignment of pointers): keys taken in their order, as objects allocated one after the other
// are, then meet their slots in order too, which the caches follow, where a hashed home would
// make each lookup a miss once the table outgrows them. An insertion that walks further than
// kMaxDistance (keys a multiple of the table apart, or off the common alignment, crowding one
// stretch) makes the index rebuild itself when next reserved: in key order again if the common
// alignment was what failed, else with Fibonacci hashing, at the same size, until it is cleared.
// So no key lies far from its home for long, and no operation's cost grows with the keys.
//
// Values are moved, never copied, and must move without throwing; a slot left empty holds a
// value-initialised one. A value's address holds until the next Set, Erase or Reserve. Nothing
// here throws: growing reports false when memory runs out, and the index is then unchanged.
template <class K, class V>
class CFlatIndex {
 public:
  CFlatIndex() = default;
  ~CFlatIndex() { FreeSlots(m_pSlots); }
  CFlatIndex(const CFlatIndex &) = delete;
  CFlatIndex &operator=(const CFlatIndex &) = delete;

  size_t Size() const { return m_nSize; }

  V *Find(K key) const {
    size_t i = Home(key);
    // The key is most often in its home slot, which falls through.
    if (__builtin_expect(m_pSlots[i].bUsed && m_pSlots[i].key == key, 1)) return &m_pSlots[i].value;
    for (size_t d = 0;; ++d, i = (i + 1) & m_nMask) {
      const Slot &s = m_pSlots[i];
      if (!s.bUsed || Distance(i, s.key) < d) return nullptr;
      if (s.key == key) return &m_pSlots[i].value;
    }
  }

  // The key's value, or V() when missing: for values where V() stands for none. An empty slot
  // holds V(), so a key found in its home slot needs no further check.
  V Get(K key) const {
    const Slot &home = m_pSlots[Home(key)];
    if (__builtin_expect(home.key == key, 1)) return home.value;
    V *p = Find(key);
    return p ? *p : V();
  }

  // Room for one more key without a failure later: what a caller reserves before it changes
  // anything it would have to undo.
  bool Reserve() {
    if (m_bCrowded) Relieve();
    return (m_nSize + 1) * 8 <= Capacity() * 7 || Grow();
  }

  // Sets the key's value, adding the key if missing; false when there was no room.
  bool Set(K key, V value) {
    if (V *p = Find(key)) {
      *p = std::move(value);
      return true;
    }
    if (!Reserve()) return false;
    Place(key, std::move(value));
    ++m_nSize;
    return true;
  }

  void Erase(K key) {
    if (m_nSize == 0) return;
    size_t i = Home(key);
    for (size_t d = 0;; ++d, i = (i + 1) & m_nMask) {
      const Slot &s = m_pSlots[i];
      if (!s.bUsed || Distance(i, s.key) < d) return;
      if (s.key == key) break;
    }
    for (size_t j = (i + 1) & m_nMask; m_pSlots[j].bUsed && Distance(j, m_pSlots[j].key) != 0; j = (j + 1) & m_nMask) {
      m_pSlots[i] = std::move(m_pSlots[j]);
      i = j;
    }
    m_pSlots[i].value = V();
    m_pSlots[i].bUsed = false;
    --m_nSize;
  }

  void Clear() {
    FreeSlots(m_pSlots);
    m_pSlots = EmptySlot();
    m_nMask = 0;
    m_nGrain = 0;
    m_nMultiplier = 1;
    m_nShift = 0;
    m_bCrowded = false;
    m_nSize = 0;
  }

  // Empties the index, then calls f(key, value&) for every key it held, in ascending key order.
  // Allocates nothing: the slots are sorted where they are. f may use the index, which it finds
  // empty or as f has filled it since.
  template <class F>
  void TakeAllInKeyOrder(F &&f) {
    Slot *slots = m_pSlots;
    const size_t capacity = Capacity();
    m_pSlots = EmptySlot();
    Clear();
    Slot *end = std::partition(slots, slots + capacity, [](const Slot &s) { return s.bUsed; });
    std::sort(slots, end, [](const Slot &a, const Slot &b) { return a.key < b.key; });
    for (Slot *s = slots; s != end; ++s) f(s->key, s->value);
    FreeSlots(slots);
  }

  // Calls f(key, value&) for every key, in no particular order; f must not change the index.
  template <class F>
  void ForEach(F &&f) {
    for (size_t i = 0; i < Capacity(); ++i)
      if (m_pSlots[i].bUsed) f(m_pSlots[i].key, m_pSlots[i].value);
  }

  // The furthest any key lies from its home slot: what bounds every lookup.
  size_t MaxDistance() const {
    size_t most = 0;
    for (size_t i = 0; i < Capacity(); ++i)
      if (m_pSlots[i].bUsed && Distance(i, m_pSlots[i].key) > most) most = Distance(i, m_pSlots[i].key);
    return most;
  }

  static constexpr size_t kMaxDistance = 32;

 private:
  // The value first: a pointer and an int key with its flag then fill 16 bytes.
  struct Slot {
    V value;
    K key;
    bool bUsed;
  };

  // An empty index looks at one shared empty slot, so that a lookup needs no test of its own
  // for it; nothing is ever written there.
  static Slot *EmptySlot() {
    static Slot s_empty{};
    return &s_empty;
  }
  static void FreeSlots(Slot *slots) {
    if (slots != EmptySlot()) delete[] slots;
  }
  size_t Capacity() const { return m_pSlots != EmptySlot() ? m_nMask + 1 : 0; }
  // In order: the key times 1, shifted below its common low bits. Hashed: the top bits of the
  // key times 2^64 / phi.
  size_t Home(K key) const {
    return static_cast<size_t>((static_cast<uint64_t>(key) * m_nMultiplier) >> m_nShift) & m_nMask;
  }
  size_t Distance(size_t i, K key) const { return (i - Home(key)) & m_nMask; }

  // Robin Hood insertion of a key known to be missing, with room known to be there: a key
  // further from its home than the one in the slot takes the slot, and the one it displaced
  // goes on looking. No key ends further from its home than the walk went.
  void Place(K key, V &&value) {
    Slot carry;
    carry.value = std::move(value);
    carry.key = key;
    carry.bUsed = true;
    size_t d = 0, walked = 0;
    for (size_t i = Home(key);; i = (i + 1) & m_nMask, ++d, ++walked) {
      Slot &s = m_pSlots[i];
      if (!s.bUsed) {
        s = std::move(carry);
        // In key order a long walk means keys crowding a stretch of the table: a walk that
        // stays in order could go on growing with every key added there.
        if (walked > kMaxDistance && m_nMultiplier == 1) m_bCrowded = true;
        return;
      }
      const size_t held = Distance(i, s.key);
      if (held < d) {
        std::swap(s, carry);
        d = held;
      }
    }
  }

  // After a crowded walk: in key order again if the keys now share fewer low bits than the homes
  // assume (a key that broke the common alignment), else hashed.
  void Relieve() {
    if (m_nMultiplier == 1 && CommonGrain() < m_nGrain && Rebuild(Capacity(), false) && !m_bCrowded) return;
    Rebuild(Capacity(), true);  // failing keeps the slower table, still whole
  }

  unsigned CommonGrain() const {
    uint64_t ored = 0;
    for (size_t i = 0; i < Capacity(); ++i)
      if (m_pSlots[i].bUsed) ored |= static_cast<uint64_t>(m_pSlots[i].key);
    return ored ? static_cast<unsigned>(__builtin_ctzll(ored)) : 0;
  }

  // Moves every key into a table of the given capacity, in order or hashed.
  bool Rebuild(size_t capacity, bool bHashed) {
    Slot *slots = new (std::nothrow) Slot[capacity]();
    if (slots == nullptr) return false;
    const unsigned grain = CommonGrain();
    Slot *old = m_pSlots;
    const size_t oldCapacity = Capacity();
    m_pSlots = slots;
    m_nMask = capacity - 1;
    m_bCrowded = false;
    if (bHashed) {
      m_nGrain = 0;
      m_nMultiplier = 0x9E3779B97F4A7C15ull;
      m_nShift = 64;
      for (size_t c = capacity; c > 1; c >>= 1) --m_nShift;
    } else {
      m_nGrain = grain;
      m_nMultiplier = 1;
      m_nShift = grain;
    }
    for (size_t i = 0; i < oldCapacity; ++i)
      if (old[i].bUsed) Place(old[i].key, std::move(old[i].value));
    FreeSlots(old);
    return true;
  }

  bool Grow() {
    const size_t oldCapacity = Capacity();
    if (!Rebuild(oldCapacity ? oldCapacity * 2 : 16, m_nMultiplier != 1)) return false;
    if (m_bCrowded) Relieve();
    return true;
  }

  Slot *m_pSlots = EmptySlot();
  size_t m_nMask = 0;
  unsigned m_nGrain = 0;
  uint64_t m_nMultiplier = 1;  // 1: homes in key order; else hashed
  unsigned m_nShift = 0;  // in key order, the grain
  bool m_bCrowded = false;     // a walk went beyond kMaxDistance: rebuild when next reserved
  size_t m_nSize = 0;
};
