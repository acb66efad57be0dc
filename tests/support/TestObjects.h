// The IUnknown side of the tests' own COM objects, over the COM API of either target.
#pragma once
#include <windows.h>
#include <ole2.h>

#include "Collaboration.h"

// QueryInterface of an object that is one interface I and IUnknown: both are the object
// itself, handed out with a reference; anything else is E_NOINTERFACE.
template <class I>
HRESULT QuerySingleInterface(I *self, REFIID iid, REFIID riid, void **ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
    *ppv = self;
    self->AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// A heap object with one interface I: it starts with its creator's reference, counts with
// interlocked operations (other threads may hold it) and deletes itself on the last Release.
template <class I, const IID *piid>
class HeapObject : public I {
 public:
  virtual ~HeapObject() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    return QuerySingleInterface<I>(this, *piid, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 private:
  LONG m_cRef = 1;
};

// An outer object that aggregates the broker: it keeps the broker's own IUnknown in `inner` and
// hands out its ICollaborator. It lives on the test's stack and counts its references.
class Outer : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    if (IsEqualIID(riid, IID_ICollaborator) && inner) return inner->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  ULONG refs = 1;
  IUnknown *inner = nullptr;
};
