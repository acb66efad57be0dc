// Replaces the global allocation functions of the test program to stage allocation failure.
#include "AllocationHook.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_armed{false};
std::atomic<long> g_left{0};
std::atomic<bool> g_once{false};
std::atomic<bool> g_counting{false};
std::atomic<long> g_count{0};

void *allocate(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) ++g_count;
  if (g_armed.load(std::memory_order_relaxed) && g_left.fetch_sub(1) <= 0) {
    if (g_once.load(std::memory_order_relaxed)) g_armed = false;
    return nullptr;
  }
  return std::malloc(n == 0 ? 1 : n);
}
}  // namespace

namespace alloc_hook {
void FailAfter(long skip) {
  g_once = false;
  g_left = skip;
  g_armed = true;
}
void FailOnce(long skip) {
  g_once = true;
  g_left = skip;
  g_armed = true;
}
void Disarm() { g_armed = false; }
void StartCounting() {
  g_count = 0;
  g_counting = true;
}
long StopCounting() {
  g_counting = false;
  return g_count.load();
}
}  // namespace alloc_hook

void *operator new(std::size_t n) {
  void *p = allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
