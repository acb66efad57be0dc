// kernel32 modules: loading, handles, file names, exports; user32 string resources.
#include "conform.h"



namespace conform {
namespace {

// The pointer type through which conmod_answer is called; the export must really take no arguments
// and return an int for that call to be valid.
typedef int (*AnswerFn)();

// Everything between the two loads and the final FreeLibrary pair uses m, so a new check on the
// library has to go above that pair.
void loading() {
  covers("LoadLibraryA");
  HMODULE m = LoadLibraryA("conmod.dll");
  ok(m != nullptr, "a library of the program's folder, by its bare name (%lu)", static_cast<unsigned long>(GetLastError()));
  // A repeated load returns the same handle but raises the module's load count, so it needs a
  // FreeLibrary of its own.
  HMODULE again = LoadLibraryA("CONMOD");
  ok(again == m, "again, in another case and without \".dll\": the same handle");
  SetLastError(0);
  ok(LoadLibraryA("nosuch.dll") == nullptr && GetLastError() == ERROR_DLL_NOT_FOUND,
     "a missing library: 1157 on Windows 9x (%lu)", static_cast<unsigned long>(GetLastError()));
  // The file exists under a .dll name, so the search succeeds and the failure comes from the image
  // format, unlike the missing library above.
  write_file(work("fake.dll"), "not an image\r\n");
  SetLastError(0);
  ok(LoadLibraryA(work("fake.dll").c_str()) == nullptr && GetLastError() == ERROR_BAD_EXE_FORMAT,
     "a text file: 193 (%lu)", static_cast<unsigned long>(GetLastError()));

  covers("GetModuleHandleA");
  // GetModuleHandleA does not raise the load count, so these lookups need no FreeLibrary.
  ok(GetModuleHandleA("conmod.dll") == m && GetModuleHandleA("Conmod") == m, "a loaded library by name, with or without \".dll\"");
  ok(GetModuleHandleA(nullptr) != nullptr && GetModuleHandleA(nullptr) != m, "NULL: the program");
  ok(GetModuleHandleA("kernel32.dll") != nullptr, "the system library kernel32");
  SetLastError(0);
  ok(GetModuleHandleA("nosuch.dll") == nullptr && GetLastError() == ERROR_MOD_NOT_FOUND, "a library not loaded: 126 (%lu)",
     static_cast<unsigned long>(GetLastError()));

  covers("GetModuleFileNameA");
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(m, buf, sizeof buf);
  ok(n == std::strlen(buf) && ends_with_nocase(buf, "\\conform\\conmod.dll"), "the library's path: %s", buf);
  n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  ok(n == std::strlen(buf) && ends_with_nocase(buf, "\\conform\\conform.exe"), "the program's path: %s", buf);
  // The length leaves out the terminator, so a buffer of this size is one byte too small: a path
  // of 20 characters needs 21.
  const DWORD full = n;
  SetLastError(0);
  n = GetModuleFileNameA(nullptr, buf, full);
  DWORD err = GetLastError();
  ok(n == full && err == ERROR_INSUFFICIENT_BUFFER, "a buffer of the length only: its size, 122 (%lu, %lu)",
     static_cast<unsigned long>(n), static_cast<unsigned long>(err));
  todo_wine("Wine leaves the cut name unterminated, as Windows XP does") {
    // The previous call left the last letter of the path at this index, so a zero here can only
    // come from the cut call.
    ok(buf[full - 1] == 0, "the cut name is terminated");
  }

  covers("GetProcAddress");
  // GCC treats void (*)() as matching any function type, so the step in between avoids its warning
  // about casting FARPROC directly.
  AnswerFn answer = reinterpret_cast<AnswerFn>(reinterpret_cast<void (*)()>(GetProcAddress(m, "conmod_answer")));
  ok(answer && answer() == 42, "a library's export");
  SetLastError(0);
  ok(!GetProcAddress(m, "conmod_nothing") && GetLastError() == ERROR_PROC_NOT_FOUND, "a name it does not export: 127 (%lu)",
     static_cast<unsigned long>(GetLastError()));
  ok(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount") != nullptr, "kernel32's GetTickCount");

  covers("DisableThreadLibraryCalls");
  todo_wine("the Windows build's library has the mingw runtime's static TLS, for which the call fails") {
    ok(DisableThreadLibraryCalls(m), "for a loaded library");
  }

  covers("LoadStringA");
  n = LoadStringA(m, 1, buf, sizeof buf);
  ok(n == 5 && std::strcmp(buf, "Hello") == 0, "the block of the system's language, not the first: %s", buf);
  n = LoadStringA(m, 2, buf, sizeof buf);
  // Six of the seven bytes lie in the range where cp1252 and Latin-1 differ; 0xE9 is the same in
  // both.
  ok(n == 7 && std::strcmp(buf, "\x80\x85\x8a\x93\x94\x9f\xe9") == 0, "cp1252 bytes 0x80-0x9F read back as written");
  n = LoadStringA(m, 1, buf, 3);
  ok(n == 2 && std::strcmp(buf, "He") == 0, "cut to the buffer, terminated (%lu): %s", static_cast<unsigned long>(n), buf);
  n = LoadStringA(m, 99, buf, sizeof buf);
  ok(n == 0, "a missing id: 0");

  covers("FreeLibrary");
  // Both variables hold the same handle, so the two calls undo the two loads. After this m must
  // not be used.
  ok(FreeLibrary(again) && FreeLibrary(m), "once per load");
  SetLastError(0);
  ok(!FreeLibrary(nullptr) && GetLastError() == ERROR_INVALID_HANDLE, "NULL: 6 (%lu)", static_cast<unsigned long>(GetLastError()));
}

}  // namespace

void module_cases() { loading(); }

}  // namespace conform
