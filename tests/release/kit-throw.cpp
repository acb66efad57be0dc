// What collaboration.md says of a component built with -static mingw-w64 that lets an exception
// out of a callback: the broker's guard cannot catch it (the component's runtime is not the
// module's), and the process ends. Built from dist/sdk alone by the release stage, run beside
// cvkcollab.dll: it must not print "post returned".
#include <windows.h>
#include <objbase.h>
#include <initguid.h>

#include <cstdio>
#include <stdexcept>

#include "CallbackStub.h"
#include "Collaboration.h"

namespace {
class CThrowing final : public CCountedCallback {
 public:
  HRESULT STDMETHODCALLTYPE CollabReceiveMessage(int) override { throw std::runtime_error("thrown by a component"); }
};
}  // namespace

int main() {
  HMODULE module = LoadLibraryA("cvkcollab.dll");
  auto getClassObject =
      module ? reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void *>(GetProcAddress(module, "DllGetClassObject")))
             : nullptr;
  if (!getClassObject) return 1;
  CoInitialize(nullptr);
  IClassFactory *factory = nullptr;
  ICollaborator *broker = nullptr;
  if (FAILED(getClassObject(CLSID_Collaborator, IID_IClassFactory, reinterpret_cast<void **>(&factory)))) return 1;
  HRESULT hr = factory->CreateInstance(nullptr, IID_ICollaborator, reinterpret_cast<void **>(&broker));
  factory->Release();
  if (FAILED(hr)) return 1;
  CThrowing component;
  ULONG cookie = 0;
  broker->CollabSubscribe(1, static_cast<ICollaboratorCallback *>(&component), &cookie);
  std::printf("posting to a component that throws\n");
  std::fflush(stdout);
  hr = broker->CollabPostMessage(1);
  std::printf("post returned 0x%08lX\n", static_cast<unsigned long>(hr));
  return 0;
}
