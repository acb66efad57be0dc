// Leak checks over COM's own allocator: while a TaskMemoryWatch lives, an IMallocSpy sees every
// block of task memory, BSTRs included, and counts those allocated and not yet freed. It can also
// make allocations fail. Windows keeps freed BSTRs for reuse, which would hide them from the spy,
// so the watch turns that cache off for the process.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include "TestObjects.h"

extern "C" void SetOaNoCache();

class TaskMemoryWatch {
 public:
  TaskMemoryWatch() : m_spy(new Spy) {
    SetOaNoCache();
    m_registered = SUCCEEDED(CoRegisterMallocSpy(m_spy));
  }
  ~TaskMemoryWatch() {
    // With blocks still live, COM keeps the spy (and its reference) until they are freed.
    if (m_registered) CoRevokeMallocSpy();
    m_spy->Release();
  }
  TaskMemoryWatch(const TaskMemoryWatch &) = delete;
  TaskMemoryWatch &operator=(const TaskMemoryWatch &) = delete;

  bool Registered() const { return m_registered; }
  // Blocks allocated since the watch began and not freed.
  long Live() const { return InterlockedCompareExchange(&m_spy->live, 0, 0); }
  // While set, every allocation fails as if memory ran out.
  void FailAllocations(bool fail) { InterlockedExchange(&m_spy->fail, fail ? 1 : 0); }

 private:
  struct Spy : HeapObject<IMallocSpy, &IID_IMallocSpy> {
    LONG live = 0;
    LONG fail = 0;
    STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T cb) override { return InterlockedCompareExchange(&fail, 0, 0) ? 0 : cb; }
    STDMETHODIMP_(void *) PostAlloc(void *actual) override {
      if (actual != nullptr) InterlockedIncrement(&live);
      return actual;
    }
    STDMETHODIMP_(void *) PreFree(void *request, BOOL spyed) override {
      if (request != nullptr && spyed) InterlockedDecrement(&live);
      return request;
    }
    STDMETHODIMP_(void) PostFree(BOOL) override {}
    STDMETHODIMP_(SIZE_T) PreRealloc(void *request, SIZE_T cb, void **newRequest, BOOL) override {
      *newRequest = request;
      return cb;
    }
    STDMETHODIMP_(void *) PostRealloc(void *actual, BOOL) override { return actual; }
    STDMETHODIMP_(void *) PreGetSize(void *request, BOOL) override { return request; }
    STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T cb, BOOL) override { return cb; }
    STDMETHODIMP_(void *) PreDidAlloc(void *request, BOOL) override { return request; }
    STDMETHODIMP_(int) PostDidAlloc(void *, BOOL, int actual) override { return actual; }
    STDMETHODIMP_(void) PreHeapMinimize() override {}
    STDMETHODIMP_(void) PostHeapMinimize() override {}
  };

  Spy *m_spy;
  bool m_registered = false;
};
