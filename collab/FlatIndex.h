// FlatIndex.h : a small hash map from an integer key to a value, for the broker's lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

// Open addressing with linear probing over a power-of-two table at most half full. Erasing shifts
// back the slots behind the erased one, so there are no tombstones and a lookup stops at the first
// empty slot. Values are moved, never copied, and must move without throwing; a slot left empty
// holds a value-initialised one. Nothing here throws: growing reports false when memory runs out,
// and the index is then unchanged.
template <class K, class V>
class CFlatIndex {
 public:
  CFlatIndex() = default;
  ~CFlatIndex() { delete[] m_pSlots; }
  CFlatIndex(const CFlatIndex &) = delete;
  CFlatIndex &operator=(const CFlatIndex &) = delete;

  size_t Size() const { return m_nSize; }

  V *Find(K key) const {
    if (m_nSize == 0) return nullptr;
    size_t i = Home(key);
    // At most half full: the key is most often in its home slot, which falls through.
    if (__builtin_expect(m_pSlots[i].bUsed && m_pSlots[i].key == key, 1)) return &m_pSlots[i].value;
    for (;; i = (i + 1) & m_nMask) {
      Slot &s = m_pSlots[i];
      if (!s.bUsed) return nullptr;
      if (s.key == key) return &s.value;
    }
  }

  // Room for one more key without a failure later: what a caller reserves before it changes
  // anything it would have to undo.
  bool Reserve() { return (m_nSize + 1) * 2 <= Capacity() || Grow(); }

  // Sets the key's value, adding the key if missing; false when there was no room.
  bool Set(K key, V value) {
    if (!Reserve()) return false;
    for (size_t i = Home(key);; i = (i + 1) & m_nMask) {
      Slot &s = m_pSlots[i];
      if (s.bUsed && s.key != key) continue;
      if (!s.bUsed) {
        s.bUsed = true;
        s.key = key;
        ++m_nSize;
      }
      s.value = std::move(value);
      return true;
    }
  }

  void Erase(K key) {
    if (m_nSize == 0) return;
    size_t i = Home(key);
    for (;; i = (i + 1) & m_nMask) {
      if (!m_pSlots[i].bUsed) return;
      if (m_pSlots[i].key == key) break;
    }
    // Each slot behind the gap moves into it unless its home lies after the gap, on the way from
    // the gap to the slot.
    for (size_t j = (i + 1) & m_nMask; m_pSlots[j].bUsed; j = (j + 1) & m_nMask) {
      size_t home = Home(m_pSlots[j].key);
      if (((j - home) & m_nMask) >= ((j - i) & m_nMask)) {
        m_pSlots[i] = std::move(m_pSlots[j]);
        i = j;
      }
    }
    m_pSlots[i].value = V();
    m_pSlots[i].bUsed = false;
    --m_nSize;
  }

  void Clear() {
    delete[] m_pSlots;
    m_pSlots = nullptr;
    m_nMask = 0;
    m_nShift = 64;
    m_nSize = 0;
  }

  // Calls f(key, value&) for every key, in no particular order; f must not change the index.
  template <class F>
  void ForEach(F &&f) {
    for (size_t i = 0; i < Capacity(); ++i)
      if (m_pSlots[i].bUsed) f(m_pSlots[i].key, m_pSlots[i].value);
  }

 private:
  // The value first: a pointer and an int key with its flag then fill 16 bytes.
  struct Slot {
    V value;
    K key;
    bool bUsed;
  };

  size_t Capacity() const { return m_pSlots ? m_nMask + 1 : 0; }
  // Fibonacci hashing: the top bits of the key times 2^64 / phi.
  size_t Home(K key) const {
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> m_nShift) & m_nMask;
  }

  bool Grow() {
    const size_t oldCapacity = Capacity();
    const size_t capacity = oldCapacity ? oldCapacity * 2 : 16;
    Slot *slots = new (std::nothrow) Slot[capacity]();
    if (slots == nullptr) return false;
    Slot *old = m_pSlots;
    m_pSlots = slots;
    m_nMask = capacity - 1;
    m_nShift = 64;
    for (size_t c = capacity; c > 1; c >>= 1) --m_nShift;
    for (size_t i = 0; i < oldCapacity; ++i) {
      if (!old[i].bUsed) continue;
      size_t j = Home(old[i].key);
      while (m_pSlots[j].bUsed) j = (j + 1) & m_nMask;
      m_pSlots[j] = std::move(old[i]);
    }
    delete[] old;
    return true;
  }

  Slot *m_pSlots = nullptr;
  size_t m_nMask = 0;
  unsigned m_nShift = 64;
  size_t m_nSize = 0;
};
