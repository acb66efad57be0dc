// oleaut32 BSTR allocation and ole32 task memory, both seen by the registered IMallocSpy.
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <mutex>
#include <unordered_set>
#include <cstdlib>
#include <cstring>

namespace {

// The registered spy and the blocks allocated through it. Spy calls happen under the lock, as
// ole32 serialises them; the atomic keeps the path without a spy free of the lock.
struct SpyState {
  std::mutex lock;
  std::atomic<IMallocSpy *> spy{nullptr};
  std::unordered_set<void *> spyed;
  bool revokePending = false;  // revoked while spyed blocks were live: released with the last one
};

SpyState &spy_state() {
  static SpyState s;
  return s;
}

void *task_alloc(SIZE_T cb) {
  SpyState &st = spy_state();
  if (st.spy.load(std::memory_order_acquire) == nullptr) return std::malloc(cb == 0 ? 1 : cb);
  std::lock_guard<std::mutex> lock(st.lock);
  IMallocSpy *spy = st.spy.load();
  if (spy == nullptr || st.revokePending) return std::malloc(cb == 0 ? 1 : cb);
  SIZE_T actual = spy->PreAlloc(cb);
  if (actual == 0 && cb != 0) return nullptr;  // the spy stages a failure
  void *block = spy->PostAlloc(std::malloc(actual == 0 ? 1 : actual));
  if (block != nullptr) {
    try {
      st.spyed.insert(block);
    } catch (const std::bad_alloc &) {
      spy->PreFree(block, TRUE);
      std::free(block);
      spy->PostFree(TRUE);
      return nullptr;
    }
  }
  return block;
}

void task_free(void *block) {
  SpyState &st = spy_state();
  if (st.spy.load(std::memory_order_acquire) == nullptr) return std::free(block);
  IMallocSpy *released = nullptr;
  {
    std::lock_guard<std::mutex> lock(st.lock);
    IMallocSpy *spy = st.spy.load();
    if (spy == nullptr) return std::free(block);
    BOOL spyed = st.spyed.erase(block) != 0;
    std::free(spy->PreFree(block, spyed));
    spy->PostFree(spyed);
    if (st.revokePending && st.spyed.empty()) {
      released = spy;
      st.spy.store(nullptr);
      st.revokePending = false;
    }
  }
  if (released) released->Release();
}

// The byte count sits in the 4 bytes before the characters; the whole block is one allocation.
BSTR allocate(UINT bytes) {
  if (bytes > 0x7FFFFFF0u) return nullptr;
  size_t total = sizeof(DWORD) + size_t(bytes) + 2 * sizeof(OLECHAR);
  BYTE *block = static_cast<BYTE *>(task_alloc(total));
  if (block == nullptr) return nullptr;
  DWORD prefix = bytes;
  std::memcpy(block, &prefix, sizeof prefix);
  std::memset(block + sizeof(DWORD), 0, total - sizeof(DWORD));
  return reinterpret_cast<BSTR>(block + sizeof(DWORD));
}

size_t wide_length(const OLECHAR *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

extern "C" {

BSTR STDAPICALLTYPE SysAllocStringLen(const OLECHAR *strIn, UINT ui) {
  if (ui > 0x3FFFFFF0u) return nullptr;
  BSTR b = allocate(ui * sizeof(OLECHAR));
  if (b != nullptr && strIn != nullptr) std::memcpy(b, strIn, ui * sizeof(OLECHAR));
  return b;
}

BSTR STDAPICALLTYPE SysAllocString(const OLECHAR *psz) {
  if (psz == nullptr) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(wide_length(psz)));
}

void STDAPICALLTYPE SysFreeString(BSTR bstrString) {
  if (bstrString == nullptr) return;
  task_free(reinterpret_cast<BYTE *>(bstrString) - sizeof(DWORD));
}

UINT STDAPICALLTYPE SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  DWORD prefix;
  std::memcpy(&prefix, reinterpret_cast<BYTE *>(bstr) - sizeof(DWORD), sizeof prefix);
  return prefix;
}

UINT STDAPICALLTYPE SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

// Freed strings are never kept for reuse here, so there is no cache to turn off.
void SetOaNoCache() {}

LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T cb) { return task_alloc(cb); }

void STDAPICALLTYPE CoTaskMemFree(LPVOID pv) {
  if (pv != nullptr) task_free(pv);
}

HRESULT STDAPICALLTYPE CoRegisterMallocSpy(LPMALLOCSPY pMallocSpy) {
  if (pMallocSpy == nullptr) return E_INVALIDARG;
  SpyState &st = spy_state();
  std::lock_guard<std::mutex> lock(st.lock);
  if (st.spy.load() != nullptr) return CO_E_OBJISREG;
  IMallocSpy *spy = nullptr;
  if (FAILED(pMallocSpy->QueryInterface(IID_IMallocSpy, reinterpret_cast<void **>(&spy))) || spy == nullptr)
    return E_INVALIDARG;
  st.spy.store(spy, std::memory_order_release);
  return S_OK;
}

// With blocks of the spy still live, the spy stays until the last of them is freed.
HRESULT STDAPICALLTYPE CoRevokeMallocSpy() {
  SpyState &st = spy_state();
  IMallocSpy *released = nullptr;
  {
    std::lock_guard<std::mutex> lock(st.lock);
    IMallocSpy *spy = st.spy.load();
    if (spy == nullptr || st.revokePending) return CO_E_OBJNOTREG;
    if (!st.spyed.empty()) {
      st.revokePending = true;
      return E_ACCESSDENIED;
    }
    released = spy;
    st.spy.store(nullptr);
  }
  released->Release();
  return S_OK;
}

}  // extern "C"
