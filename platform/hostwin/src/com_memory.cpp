// oleaut32 BSTR allocation and ole32 task memory.
#include <objbase.h>
#include <oleauto.h>

#include <hostwin/com.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> g_liveBstrs{0};
std::atomic<bool> g_failAllocations{false};

// The byte count sits in the 4 bytes before the characters; the whole block is one allocation.
BSTR allocate(UINT bytes) {
  if (g_failAllocations.load()) return nullptr;
  if (bytes > 0x7FFFFFF0u) return nullptr;
  size_t total = sizeof(DWORD) + size_t(bytes) + 2 * sizeof(OLECHAR);
  BYTE *block = static_cast<BYTE *>(std::malloc(total));
  if (block == nullptr) return nullptr;
  DWORD prefix = bytes;
  std::memcpy(block, &prefix, sizeof prefix);
  std::memset(block + sizeof(DWORD), 0, total - sizeof(DWORD));
  ++g_liveBstrs;
  return reinterpret_cast<BSTR>(block + sizeof(DWORD));
}

size_t wide_length(const OLECHAR *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

namespace hostwin::com {
long live_bstr_count() { return g_liveBstrs.load(); }
void set_allocation_failure(bool fail) { g_failAllocations.store(fail); }
}  // namespace hostwin::com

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

BSTR STDAPICALLTYPE SysAllocStringByteLen(LPCSTR psz, UINT len) {
  BSTR b = allocate(len);
  if (b != nullptr && psz != nullptr) std::memcpy(b, psz, len);
  return b;
}

void STDAPICALLTYPE SysFreeString(BSTR bstrString) {
  if (bstrString == nullptr) return;
  --g_liveBstrs;
  std::free(reinterpret_cast<BYTE *>(bstrString) - sizeof(DWORD));
}

UINT STDAPICALLTYPE SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  DWORD prefix;
  std::memcpy(&prefix, reinterpret_cast<BYTE *>(bstr) - sizeof(DWORD), sizeof prefix);
  return prefix;
}

UINT STDAPICALLTYPE SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T cb) {
  if (g_failAllocations.load()) return nullptr;
  return std::malloc(cb == 0 ? 1 : cb);
}

LPVOID STDAPICALLTYPE CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (g_failAllocations.load()) return nullptr;
  return std::realloc(pv, cb == 0 ? 1 : cb);
}

void STDAPICALLTYPE CoTaskMemFree(LPVOID pv) { std::free(pv); }

}  // extern "C"
