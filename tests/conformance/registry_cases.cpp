// advapi32 registry: keys, value types and sizes, enumeration, deletion (Windows 9x rules).
#include "conform.h"

namespace conform {
namespace {

// The other functions also spell this path out in longer literals and in another case, so a change
// here has to be made there too.
const char kRoot[] = "Software\\Conformance";

// Makes the test key that values() opens again, and leaves the branch A\B\C in place because
// deletion() needs a key with subkeys.
void keys() {
  HKEY root = nullptr, k = nullptr;
  DWORD disp = 0;
  covers("RegCreateKeyExA");
  ok(RegCreateKeyExA(HKEY_CURRENT_USER, kRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, &disp) == ERROR_SUCCESS &&
         disp == REG_CREATED_NEW_KEY,
     "creates a key (disposition %lu)", static_cast<unsigned long>(disp));
  // disp still holds the "created" answer of the first call, so the check also shows that this
  // call writes it anew.
  ok(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\CONFORMANCE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp) ==
             ERROR_SUCCESS &&
         disp == REG_OPENED_EXISTING_KEY,
     "opens it again in another case (disposition %lu)", static_cast<unsigned long>(disp));
  covers("RegCloseKey");
  ok(RegCloseKey(k) == ERROR_SUCCESS, "closes a key");
  covers("RegCreateKeyA");
  // Only the handle of the last key, C, comes back, so one RegCloseKey is enough although three
  // keys are made.
  ok(RegCreateKeyA(root, "A\\B\\C", &k) == ERROR_SUCCESS, "creates the keys on the way");
  RegCloseKey(k);
  covers("RegOpenKeyExA");
  ok(RegOpenKeyExA(root, "a\\b", 0, KEY_READ, &k) == ERROR_SUCCESS, "opens a subkey without case");
  RegCloseKey(k);
  ok(RegOpenKeyExA(root, "Missing", 0, KEY_READ, &k) == ERROR_FILE_NOT_FOUND, "a missing key: 2");
  covers("RegOpenKeyA");
  ok(RegOpenKeyA(root, "A", &k) == ERROR_SUCCESS, "opens a subkey");
  RegCloseKey(k);
  ok(RegOpenKeyA(root, "Missing", &k) == ERROR_FILE_NOT_FOUND, "a missing key: 2");
  RegCloseKey(root);
}

void values() {
  HKEY k = nullptr;
  // The key exists by now, so this call just opens it; the disposition is not wanted and NULL is
  // passed for it.
  RegCreateKeyExA(HKEY_CURRENT_USER, kRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  covers("RegSetValueExA");
  const char text[] = "C:\\WINDOWS\\SYSTEM\\STIMON.EXE";
  // The path has 28 characters, so sizeof text is 29 with the terminator, and 29 is the size the
  // queries below expect.
  ok(RegSetValueExA(k, "Sz", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text) == ERROR_SUCCESS,
     "a REG_SZ with its terminator");
  // Passes 28 bytes, one less than the value above; the read of "Short" below still expects 29.
  ok(RegSetValueExA(k, "Short", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text - 1) == ERROR_SUCCESS,
     "a REG_SZ whose count leaves out the terminator");
  DWORD one = 1;
  ok(RegSetValueExA(k, "Dword", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof one) == ERROR_SUCCESS,
     "a REG_DWORD");
  // The zero in the middle shows that binary data goes by its count and is not cut like a string.
  const BYTE bin[3] = {1, 0, 2};
  ok(RegSetValueExA(k, "Bin", 0, REG_BINARY, bin, sizeof bin) == ERROR_SUCCESS, "a REG_BINARY");
  const char expand[] = "%windir%\\x";
  ok(RegSetValueExA(k, "Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(expand), sizeof expand) ==
         ERROR_SUCCESS,
     "a REG_EXPAND_SZ");
  // An empty name addresses the key's default value, which is read back below with a NULL name.
  // The count of 4 is "def" and its terminator.
  ok(RegSetValueExA(k, "", 0, REG_SZ, reinterpret_cast<const BYTE *>("def"), 4) == ERROR_SUCCESS, "the default value");

  covers("RegQueryValueExA");
  char buf[64];
  // size works both ways: the capacity of the buffer going in, the size of the data coming out. It
  // therefore has to be set again before each query.
  DWORD type = 0, size = sizeof buf;
  ok(RegQueryValueExA(k, "sz", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) == ERROR_SUCCESS &&
         type == REG_SZ && size == sizeof text && std::strcmp(buf, text) == 0,
     "reads a REG_SZ back by a name in another case (size %lu)", static_cast<unsigned long>(size));
  size = sizeof buf;
  ok(RegQueryValueExA(k, "Short", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) == ERROR_SUCCESS &&
         size == sizeof text && buf[size - 1] == 0,
     "Windows 9x stores the terminator the count left out (size %lu)", static_cast<unsigned long>(size));
  size = 0;
  // Without a buffer the call succeeds even though size came in as 0; with a buffer that is too
  // small it gives ERROR_MORE_DATA, as the next query shows.
  ok(RegQueryValueExA(k, "Sz", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size == sizeof text,
     "no buffer: the size only (%lu)", static_cast<unsigned long>(size));
  size = 4;
  std::memset(buf, 'z', sizeof buf);
  ok(RegQueryValueExA(k, "Sz", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) == ERROR_MORE_DATA &&
         size == sizeof text,
     "a buffer too small: 234 and the size needed (%lu)", static_cast<unsigned long>(size));
  // 28 bytes would hold all the characters, but the stored size of 29 includes the terminator, and
  // the whole value has to fit.
  size = sizeof text - 1;
  ok(RegQueryValueExA(k, "Sz", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) == ERROR_MORE_DATA,
     "one byte short of the terminator: 234");
  DWORD d = 0;
  size = sizeof d;
  ok(RegQueryValueExA(k, "Dword", nullptr, &type, reinterpret_cast<BYTE *>(&d), &size) == ERROR_SUCCESS &&
         type == REG_DWORD && d == 1 && size == 4,
     "a REG_DWORD");
  BYTE b[8];
  size = sizeof b;
  ok(RegQueryValueExA(k, "Bin", nullptr, &type, b, &size) == ERROR_SUCCESS && type == REG_BINARY && size == 3 &&
         b[1] == 0 && b[2] == 2,
     "a REG_BINARY with a zero inside");
  size = sizeof buf;
  // The data comes back as the stored text with %windir% still in it; replacing the variable is
  // left to the caller.
  ok(RegQueryValueExA(k, "Expand", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) == ERROR_SUCCESS &&
         type == REG_EXPAND_SZ && std::strcmp(buf, expand) == 0,
     "a REG_EXPAND_SZ is not expanded: %s", buf);
  size = sizeof buf;
  ok(RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) == ERROR_SUCCESS &&
         std::strcmp(buf, "def") == 0,
     "NULL names the default value");
  size = sizeof buf;
  ok(RegQueryValueExA(k, "Missing", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) == ERROR_FILE_NOT_FOUND,
     "a missing value: 2");
  covers("RegDeleteValueA");
  ok(RegDeleteValueA(k, "bin") == ERROR_SUCCESS, "deletes a value by a name in another case");
  // The second attempt proves that the first one removed the value, although it was named in
  // another case.
  ok(RegDeleteValueA(k, "Bin") == ERROR_FILE_NOT_FOUND, "again: 2");
  RegCloseKey(k);
}

// Uses the same three names for subkeys and for values, made in an order that is not alphabetical.
// Order of creation and order of name therefore give different lists, and each enumeration shows
// which one it follows.
void enumeration() {
  HKEY k = nullptr, sub = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Conformance\\Enum", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  for (const char *name : {"beta", "Alpha", "gamma"}) {
    RegCreateKeyA(k, name, &sub);
    RegCloseKey(sub);
    // Two bytes, "v" and its terminator; the check with a small data buffer further down relies on
    // this size.
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>("v"), 2);
  }
  covers("RegEnumKeyExA");
  std::string keys;
  char name[64];
  DWORD i = 0, n = sizeof name;
  // n is the capacity going in and the length without terminator coming out, so each step resets
  // it. Without that it would be 5 after "Alpha" and 4 after "beta", and "gamma", which needs 6,
  // would end the loop early. A wrong length puts "?" into the list and fails the comparison.
  for (; RegEnumKeyExA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i, n = sizeof name)
    keys += std::string(name) + (n == std::strlen(name) ? "," : "?,");
  ok(keys == "Alpha,beta,gamma,", "subkeys in name order, whatever their case: %s", keys.c_str());
  // "Alpha" needs 6 bytes with its terminator.
  n = 3;
  ok(RegEnumKeyExA(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr) == ERROR_MORE_DATA, "a name buffer too small: 234");
  n = sizeof name;
  // The three subkeys have the indexes 0 to 2, so 3 is the first one past the end.
  ok(RegEnumKeyExA(k, 3, name, &n, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS, "past the end: 259");
  covers("RegEnumKeyA");
  ok(RegEnumKeyA(k, 1, name, sizeof name) == ERROR_SUCCESS && std::strcmp(name, "beta") == 0, "the second: %s", name);
  ok(RegEnumKeyA(k, 3, name, sizeof name) == ERROR_NO_MORE_ITEMS, "past the end: 259");
  covers("RegEnumValueA");
  std::string values;
  DWORD type = 0, size = 0;
  BYTE data[8];
  n = sizeof name;
  size = sizeof data;
  // Both the name length and the data size are overwritten by each call, so the loop body restores
  // both before the next index.
  for (i = 0; RegEnumValueA(k, i, name, &n, nullptr, &type, data, &size) == ERROR_SUCCESS; ++i) {
    values += std::string(name) + ",";
    n = sizeof name;
    size = sizeof data;
  }
  todo_wine("Wine keeps values in name order") {
    ok(values == "beta,Alpha,gamma,", "values in the order they were made: %s", values.c_str());
  }
  // Too small for any of the three names, so the result does not depend on which value comes
  // first.
  n = 2;
  ok(RegEnumValueA(k, 0, name, &n, nullptr, &type, nullptr, nullptr) == ERROR_MORE_DATA, "a name buffer too small: 234");
  n = sizeof name;
  // Each value holds 2 bytes, so one byte is too few whatever the order, and the size reported
  // back is 2.
  size = 1;
  ok(RegEnumValueA(k, 0, name, &n, nullptr, &type, data, &size) == ERROR_MORE_DATA && size == 2,
     "a data buffer too small: 234 and the size (%lu)", static_cast<unsigned long>(size));
  n = sizeof name;
  ok(RegEnumValueA(k, 3, name, &n, nullptr, &type, nullptr, nullptr) == ERROR_NO_MORE_ITEMS, "past the end: 259");
  RegCloseKey(k);
}

// Needs the keys that keys() and enumeration() left behind, with their handles closed. It also
// removes the test key itself, so it has to run last.
void deletion() {
  covers("RegDeleteKeyA");
  HKEY k = nullptr;
  // A still contains B, which contains C. Windows NT's RegDeleteKey refuses a key that has
  // subkeys, so this result is particular to Windows 9x.
  ok(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Conformance\\A") == ERROR_SUCCESS,
     "Windows 9x deletes a key with its subkeys");
  ok(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Conformance\\A\\B", 0, KEY_READ, &k) == ERROR_FILE_NOT_FOUND,
     "the subkeys are gone");
  ok(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Conformance\\A") == ERROR_FILE_NOT_FOUND, "again: 2");
  LONG rc = RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Conformance");
  todo_wine("Wine refuses (5) a subtree whose subkeys have values") {
    ok(rc == ERROR_SUCCESS, "the whole test key, two levels deep (%ld)", static_cast<long>(rc));
  }
}

}  // namespace

// The order matters: keys() makes the branch that deletion() removes, and deletion() takes away
// the key the others work in.
void registry_cases() {
  // Removes what an earlier run may have left, since keys() expects its first call to create the
  // key. The result is ignored because the key is usually not there.
  RegDeleteKeyA(HKEY_CURRENT_USER, kRoot);
  keys();
  values();
  enumeration();
  deletion();
}

}  // namespace conform
