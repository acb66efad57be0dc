// The floors again, from a shared library of their own: the calls the broker makes from its module
// into callbacks that live in the program. On some CPUs an indirect call to code that far away
// costs more than one within the same image (measured on AMD EPYC: about 1.5x per call), so a
// module's dispatch is compared with the same calls made across the same distance.
#include "ModuleFloor.h"

void HeldPublisherCallsFromModule(ICollaboratorCallback *const *p, int n, int message) {
  p[0]->AddRef();
  p[0]->CollabReceiveMessage(message);
  p[0]->Release();
  for (int i = 1; i <= n; ++i) p[i]->CollabReceiveMessage(message);
}

HRESULT ForwardTonemapFromModule(ICollaboratorCallback *cb, int message, tagTtoneMap t) {
  HRESULT hr = cb->CollabPutTonemap(message, t);
  // Something after the call, as the broker notifies, so that the call cannot become a jump.
  __asm__ __volatile__("" : : "r"(hr) : "memory");
  return hr;
}
