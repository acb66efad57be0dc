// advapi32 registry subset over the simulated machine's registry.
//
// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes, as on Windows. Key and value names
// compare case-insensitively; names keep the case they were created with.
#pragma once
#include <hostwin/base.h>
#include <functional>
#include <string>
#include <vector>

typedef DWORD REGSAM;
typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

extern "C" {
LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                            REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition);
LONG WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
LONG WINAPI RegCloseKey(HKEY hKey);
LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData);
LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                           DWORD cbData);
LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Deletes a key with all its subkeys (the Windows 9x rule).
LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                          LPSTR lpClass, LPDWORD lpcchClass, FILETIME *lpftLastWriteTime);
LONG WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);
LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
}

// Inspection and staging for tests and the scenario runner.
namespace hostwin::reg {

struct Value {
  std::string name;  // "" is the key's default value
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

// Forget every key and value; the predefined roots remain.
void reset();
// Load REGEDIT4 text (merging into what is there); false with a message on a syntax error.
bool load_reg_text(const std::string &text, std::string *error = nullptr);
bool load_reg_file(const std::string &path, std::string *error = nullptr);
// The whole registry (or one subtree, e.g. "HKEY_CLASSES_ROOT\\CLSID") as REGEDIT4 text.
std::string save_reg_text(const std::string &root = "");
bool save_reg_file(const std::string &path, const std::string &root = "");

// Paths are "HKEY_LOCAL_MACHINE\\Software\\..." (HKLM, HKCU, HKCR abbreviations accepted).
bool key_exists(const std::string &path);
bool get_value(const std::string &keyPath, const std::string &valueName, Value *out);
// A REG_SZ value's text (without its terminating zero), or nullopt-like false.
bool get_string(const std::string &keyPath, const std::string &valueName, std::string *out);
std::vector<std::string> subkeys(const std::string &path);
std::vector<Value> values(const std::string &path);
// Staged fault: writes (values, new subkeys, deletions) under this key fail with ERROR_ACCESS_DENIED.
void set_write_refused(const std::string &path, bool refused);
// Number of keys currently open through Reg*Key* and not closed (handle-leak checks).
size_t open_handle_count();
// Asked by RegOpenKeyExA, RegCreateKeyExA, RegDeleteKeyA (with the subkey as passed),
// RegQueryValueExA, RegSetValueExA, RegDeleteValueA (with the value name), RegEnumKeyExA and
// RegEnumValueA (with ""): true makes the call fail with ERROR_ACCESS_DENIED. (A scenario can
// stage RegOpenKeyExA, RegQueryValueExA and RegSetValueExA: peers/README.md.)
void set_fault_hook(std::function<bool(const char *function, const std::string &argument)> hook);
// Called after every successful RegQueryValueExA, with the key's full path and the value's name.
void on_read(std::function<void(const std::string &keyPath, const std::string &valueName)> listener);
// Called after every successful RegSetValueExA, with the key's full path.
void on_write(std::function<void(const std::string &keyPath, const Value &value)> listener);

}  // namespace hostwin::reg
