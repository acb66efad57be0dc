// The host COM runtime's class table and inspection points, for tests, demos and peers.
#pragma once
#include <objbase.h>
#include <oleauto.h>

#include <cstddef>
#include <functional>
#include <string>

namespace hostwin::com {

// Answers a class-object request the way a DllGetClassObject does.
using ClassObjectFn = std::function<HRESULT(REFCLSID rclsid, REFIID riid, void **ppv)>;

// CoCreateInstance/CoGetClassObject serve a registered class from here before they look at the
// registry. Registering a class id again replaces the earlier entry.
void register_class(REFCLSID clsid, ClassObjectFn getClassObject);
void unregister_class(REFCLSID clsid);
void clear_classes();

// BSTRs handed out by SysAlloc* and not yet freed (leak checks).
long live_bstr_count();
// Staged fault: while set, SysAlloc* and CoTaskMemAlloc fail (return null).
void set_allocation_failure(bool fail);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as the registry writes class ids.
std::string guid_string(REFGUID guid);
// UTF-16 <-> UTF-8 for the narrow registry and file APIs.
std::string narrow(LPCOLESTR text);
std::u16string widen(const std::string &text);

}  // namespace hostwin::com
