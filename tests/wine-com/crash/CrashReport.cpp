// A field crash, staged: a component hands cvkcollab.dll a broken object pointer, the module
// faults reading it, and the program reports what a field machine's crash box shows: the fault
// address and where the module was loaded. The release stage turns that address into a function
// and line with the debug information kept beside the patch folder.
//
//   crash_report <path of cvkcollab.dll>
// prints "fault <code> at <address> in <module> loaded at <base>" and ends with exit status 3.
#include <windows.h>
#include <initguid.h>
#include <objbase.h>

#include <cstdio>

#include "Collaboration.h"

namespace {

HMODULE g_module = nullptr;

LONG WINAPI Report(EXCEPTION_POINTERS *info) {
  std::printf("fault 0x%08lx at 0x%08lx in cvkcollab.dll loaded at 0x%08lx\n",
              static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
              static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(info->ExceptionRecord->ExceptionAddress)),
              static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(g_module)));
  std::fflush(stdout);
  ExitProcess(3);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  g_module = LoadLibraryA(argv[1]);
  if (g_module == nullptr) return 2;
  auto getClassObject =
      reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void (*)()>(GetProcAddress(g_module, "DllGetClassObject")));
  IClassFactory *factory = nullptr;
  ICollaborator *broker = nullptr;
  if (getClassObject == nullptr ||
      FAILED(getClassObject(CLSID_Collaborator, IID_IClassFactory, reinterpret_cast<void **>(&factory))) ||
      FAILED(factory->CreateInstance(nullptr, IID_ICollaborator, reinterpret_cast<void **>(&broker))))
    return 2;
  factory->Release();
  SetUnhandledExceptionFilter(Report);
  // An object pointer into the first page, where nothing is mapped: asking it for its callback
  // interface reads its function table there.
  ULONG cookie = 0;
  broker->CollabSubscribe(1, reinterpret_cast<IUnknown *>(static_cast<ULONG_PTR>(0x10)), &cookie);
  std::printf("no fault\n");
  return 1;
}
