// The host COM runtime's conversions, for the registry and file code over it.
#pragma once
#include <objbase.h>
#include <oleauto.h>

#include <string>

namespace hostwin::com {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as the registry writes class ids.
std::string guid_string(REFGUID guid);
// UTF-16 <-> UTF-8 for the narrow registry and file APIs.
std::string narrow(LPCOLESTR text);
std::u16string widen(const std::string &text);

}  // namespace hostwin::com
