// ComponentCall.h : the module's calls into components.
//
// Nothing is thrown across a COM interface. A component that lets a C++ exception out of one of
// its methods anyway has failed that call: every call the module makes into a component goes
// through these helpers, so that the exception ends where the call was made, as a failed call
// that the caller handles by its own rule, and no state of the module is left half-changed.
#pragma once

#include <windows.h>

#include "Collaboration.h"

// The call's result, or E_FAIL when it throws.
template <class Call>
inline HRESULT GuardedCall(Call &&call) noexcept {
  try {
    return call();
  } catch (...) {
    return E_FAIL;
  }
}

// Whether the component took the reference: false when its AddRef threw.
template <class T>
inline bool GuardedAddRef(T *p) noexcept {
  return p == nullptr || SUCCEEDED(GuardedCall([p] {
           p->AddRef();
           return S_OK;
         }));
}

template <class T>
inline void GuardedRelease(T *p) noexcept {
  if (p != nullptr)
    GuardedCall([p] {
      p->Release();
      return S_OK;
    });
}

// The pointer that QueryInterface for ICollaboratorCallback gives, with its reference, or null.
inline ICollaboratorCallback *CallbackOf(IUnknown *pUnk) noexcept {
  if (pUnk == nullptr) return nullptr;
  ICollaboratorCallback *p = nullptr;
  HRESULT hr = GuardedCall(
      [pUnk, &p] { return pUnk->QueryInterface(IID_ICollaboratorCallback, reinterpret_cast<void **>(&p)); });
  return SUCCEEDED(hr) ? p : nullptr;
}

// A counted reference to a component, as CComPtr holds one, whose AddRef and Release are guarded
// calls: a Release that throws from CComPtr's destructor would end the process. The member is
// changed before the reference it held is released, so code run by that Release finds the new
// value.
template <class T>
class CComponentPtr {
 public:
  CComponentPtr() noexcept : p(nullptr) {}
  // A reference of its own.
  explicit CComponentPtr(T *lp) noexcept : p(GuardedAddRef(lp) ? lp : nullptr) {}
  ~CComponentPtr() { Release(); }
  CComponentPtr(const CComponentPtr &) = delete;
  CComponentPtr &operator=(const CComponentPtr &) = delete;

  void Release() noexcept { Attach(nullptr); }
  // Takes over a reference that the caller owns.
  void Attach(T *lp) noexcept {
    T *old = p;
    p = lp;
    GuardedRelease(old);
  }
  T *Detach() noexcept {
    T *t = p;
    p = nullptr;
    return t;
  }
  // A reference of its own to lp, taken before the one held before goes.
  void Assign(T *lp) noexcept { Attach(GuardedAddRef(lp) ? lp : nullptr); }

  operator T *() const noexcept { return p; }
  T *operator->() const noexcept { return p; }
  bool operator!() const noexcept { return p == nullptr; }

  T *p;
};
