// A callback that allocates nothing itself and only counts, so that a staged allocation failure
// or an allocation count sees the broker alone.
#pragma once

#include "CallbackStub.h"

class QuietCallback : public CCallbackStub {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICollaboratorCallback)) {
      *ppv = static_cast<ICollaboratorCallback *>(this);
      ++refs;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP CollabReceiveMessage(int) override { return ++received, S_OK; }
  ULONG refs = 1;
  int received = 0;
};
