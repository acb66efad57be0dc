// A callback that allocates nothing itself and only counts, so that a staged allocation failure
// or an allocation count sees the broker alone.
#pragma once

#include "CallbackStub.h"

class QuietCallback : public CCountedCallback {
 public:
  QuietCallback() : CCountedCallback(1) {}
  STDMETHODIMP CollabReceiveMessage(int) override { return ++received, S_OK; }
  int received = 0;
};
