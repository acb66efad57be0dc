// Windows build of the module's test suite: the host COM layer's test helpers, over the real
// COM runtime. Only what the suite's sources call is here.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <functional>

namespace hostwin {
namespace com {

// A class object getter, as DllGetClassObject: called on each creation of the class.
using ClassObjectFn = std::function<HRESULT(REFCLSID rclsid, REFIID riid, void **ppv)>;

// Makes the class creatable by CoCreateInstance in this process (CoRegisterClassObject), served
// by the getter; the calling thread must have initialised COM.
void register_class(REFCLSID clsid, ClassObjectFn getClassObject);
void unregister_class(REFCLSID clsid);

// The real OLE automation library keeps no count of live strings: reports a test failure.
long live_bstr_count();

}  // namespace com
}  // namespace hostwin
