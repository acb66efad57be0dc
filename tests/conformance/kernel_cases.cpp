// kernel32: errors, messages, memory, processes, time, version, environment, strings, interlocked
// operations and critical sections; newdev.
#include "conform.h"

#include <newdev.h>

namespace conform {
namespace {

std::string windows_dir() {
  char buf[MAX_PATH];
  UINT n = GetWindowsDirectoryA(buf, sizeof buf);
  return std::string(buf, n);
}

void errors() {
  covers("SetLastError");
  SetLastError(0x1234);
  ok(GetLastError() == 0x1234, "sets the thread's last error");
  covers("GetLastError");
  ok(GetLastError() == 0x1234, "reads back the code set");
  SetLastError(0);
  ok(GetLastError() == 0, "reads back 0");
}

void format_message() {
  covers("FormatMessageA");
  char buf[256];
  // Some system texts hold inserts such as %1. No arguments are passed here, so the flag has to
  // keep FormatMessageA from looking for them.
  const DWORD sys = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageA(sys, nullptr, ERROR_FILE_NOT_FOUND, 0, buf, sizeof buf, nullptr);
  ok(n > 2 && n == std::strlen(buf), "the length of the text (%lu)", static_cast<unsigned long>(n));
  // n is unsigned, so after a failed call n - 2 would wrap to a huge index; n > 2 stops that.
  ok(n > 2 && buf[n - 2] == '\r' && buf[n - 1] == '\n', "the text ends with CR LF");
  todo_wine("Wine has texts of its own (\"File not found.\")") {
    ok(std::strcmp(buf, "The system cannot find the file specified.\r\n") == 0, "the system's English text for 2: %s", buf);
  }
  n = FormatMessageA(sys, nullptr, ERROR_ACCESS_DENIED, 0, buf, sizeof buf, nullptr);
  todo_wine("Wine has texts of its own") {
    ok(std::strcmp(buf, "Access is denied.\r\n") == 0, "the system's English text for 5: %s", buf);
  }
  SetLastError(0);
  n = FormatMessageA(sys, nullptr, 0x0DEADBEEu, 0, buf, sizeof buf, nullptr);
  ok(n == 0 && GetLastError() == ERROR_MR_MID_NOT_FOUND, "an unknown code fails with 317 (%lu, %lu)", static_cast<unsigned long>(n),
     static_cast<unsigned long>(GetLastError()));
  char small[4];
  SetLastError(0);
  n = FormatMessageA(sys, nullptr, ERROR_FILE_NOT_FOUND, 0, small, sizeof small, nullptr);
  ok(n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER, "a buffer too small fails with 122 (%lu, %lu)", static_cast<unsigned long>(n),
     static_cast<unsigned long>(GetLastError()));
  char *allocated = nullptr;
  // With ALLOCATE_BUFFER the call stores a pointer instead of text, so it gets the address of
  // allocated, cast to the type of a buffer. The size then means the least to allocate. The memory
  // belongs to the caller and goes back through LocalFree.
  n = FormatMessageA(sys | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_FILE_NOT_FOUND, 0,
                     reinterpret_cast<LPSTR>(&allocated), 0, nullptr);
  ok(n > 0 && allocated && std::strlen(allocated) == n, "ALLOCATE_BUFFER hands out the text (%lu)", static_cast<unsigned long>(n));
  covers("LocalFree");
  ok(LocalFree(allocated) == nullptr, "LocalFree of the buffer returns NULL");
  covers("LocalAlloc");
  char *p = static_cast<char *>(LocalAlloc(LPTR, 16));
  // Starts as false when the allocation failed, and the loop tests p too, so a null pointer fails
  // the check without being read.
  bool zero = p != nullptr;
  for (int i = 0; p && i < 16; ++i) zero = zero && p[i] == 0;
  ok(zero, "LPTR memory is zeroed");
  LocalFree(p);
}

void version_and_system() {
  covers("GetVersionExA");
  OSVERSIONINFOA v;
  std::memset(&v, 0, sizeof v);
  // The call reads this field to learn which record it was given, so it has to be set beforehand.
  v.dwOSVersionInfoSize = sizeof v;
  ok(GetVersionExA(&v), "accepts OSVERSIONINFOA");
  ok(v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMajorVersion == 4 && v.dwMinorVersion == 90,
     "Windows Me: platform 1, 4.90 (%lu, %lu.%lu)", static_cast<unsigned long>(v.dwPlatformId), static_cast<unsigned long>(v.dwMajorVersion), static_cast<unsigned long>(v.dwMinorVersion));
  // 3000 is 0x0BB8, so the whole value is 0x045A0BB8. The high word repeats the version: 0x04 is 4
  // and 0x5A is 90.
  ok((v.dwBuildNumber & 0xFFFF) == 3000 && (v.dwBuildNumber >> 16) == 0x045A,
     "9x build number: version in the high word, 3000 in the low (0x%08lX)", static_cast<unsigned long>(v.dwBuildNumber));
  OSVERSIONINFOEXA ex;
  std::memset(&ex, 0, sizeof ex);
  ex.dwOSVersionInfoSize = sizeof ex;
  SetLastError(0);
  todo_wine("Wine accepts the extended record whatever version it reports") {
    // The extended record begins with the fields of the plain one, which makes the cast work; the
    // size field tells them apart.
    ok(!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)), "Windows Me does not know OSVERSIONINFOEXA");
  }
  v.dwOSVersionInfoSize = sizeof v - 1;
  SetLastError(0);
  ok(!GetVersionExA(&v) && GetLastError() == ERROR_INSUFFICIENT_BUFFER, "a wrong size fails with 122 (%lu)",
     static_cast<unsigned long>(GetLastError()));

  covers("GetSystemDefaultLangID");
  ok(GetSystemDefaultLangID() == 0x0409, "US English (0x%04X)", GetSystemDefaultLangID());

  covers("GetCommandLineA");
  const char *cmd = GetCommandLineA();
  // A std::string cannot be made from a null pointer; the empty string fails the check instead.
  std::string c = cmd ? cmd : "";
  ok(c.size() >= 7 && (c.find("conform.exe") != std::string::npos || c.find("CONFORM.EXE") != std::string::npos ||
                       c.find("conform") != std::string::npos || c.find("CONFORM") != std::string::npos),
     "names the program: %s", c.c_str());
}

void environment() {
  covers("ExpandEnvironmentStringsA");
  const std::string win = windows_dir();
  char buf[MAX_PATH];
  DWORD n = ExpandEnvironmentStringsA("%windir%\\SYSTEM\\x.exe", buf, sizeof buf);
  // The message is a printf-style format, so a percent sign is doubled there, while the string to
  // expand has single ones.
  ok(lstrcmpiA(buf, (win + "\\SYSTEM\\x.exe").c_str()) == 0, "%%windir%% is the Windows folder: %s", buf);
  // Unlike GetWindowsDirectoryA, this call counts the terminator on success too.
  ok(n == std::strlen(buf) + 1, "returns the size with the terminator (%lu)", static_cast<unsigned long>(n));
  n = ExpandEnvironmentStringsA("%WINDIR%", buf, sizeof buf);
  ok(lstrcmpiA(buf, win.c_str()) == 0, "names compare case-insensitively: %s", buf);
  n = ExpandEnvironmentStringsA("a%NO_SUCH_VARIABLE%b", buf, sizeof buf);
  // The name has 16 characters; with two percent signs, a and b that makes 20, and the terminator
  // makes 21.
  ok(std::strcmp(buf, "a%NO_SUCH_VARIABLE%b") == 0 && n == 21, "an unknown name stays as written: %s (%lu)", buf, static_cast<unsigned long>(n));
  n = ExpandEnvironmentStringsA("100%", buf, sizeof buf);
  ok(std::strcmp(buf, "100%") == 0, "a lone %% stays: %s", buf);
  char small[4] = "zz";
  n = ExpandEnvironmentStringsA("%windir%", small, sizeof small);
  ok(n == win.size() + 1, "a buffer too small: the size needed (%lu)", static_cast<unsigned long>(n));
  n = ExpandEnvironmentStringsA("%winbootdir%", buf, sizeof buf);
  todo_wine("Wine sets no winbootdir") { ok(lstrcmpiA(buf, win.c_str()) == 0, "Me's winbootdir: %s", buf); }
  n = ExpandEnvironmentStringsA("%COMSPEC%", buf, sizeof buf);
  todo_wine("Wine's shell is cmd.exe in system32") {
    ok(lstrcmpiA(buf, (win + "\\COMMAND.COM").c_str()) == 0, "Me's COMSPEC: %s", buf);
  }
  n = ExpandEnvironmentStringsA("%TEMP%", buf, sizeof buf);
  todo_wine("Wine's TEMP is in the user's profile") {
    ok(lstrcmpiA(buf, (win + "\\TEMP").c_str()) == 0, "Me's TEMP: %s", buf);
  }
}

void time_and_process() {
  covers("GetTickCount");
  DWORD t0 = GetTickCount();
  // The unsigned difference stays right when the counter wraps past 32 bits. A step backwards
  // would show up as a huge value and fail the check.
  ok(GetTickCount() - t0 < 1000, "does not go backwards");
  covers("Sleep");
  Sleep(100);
  DWORD t1 = GetTickCount();
  // The counter moves in steps of some milliseconds, so a sleep of 100 can read as less; the lower
  // bound leaves room for that.
  ok(t1 - t0 >= 70 && t1 - t0 < 5000, "Sleep(100) lets 100 ms pass, to the tick counter's step (%lu)", static_cast<unsigned long>(t1 - t0));

  covers("WinExec");
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  // WinExec answers with its return value: above 31 the program was started, lower values are
  // error codes. The program starts itself, a file that is sure to be there.
  UINT r = WinExec((std::string(self) + " --noop").c_str(), SW_HIDE);
  ok(r > 31, "a program that is there starts (%u)", r);
  std::string noext(self);
  // Cuts off the four characters of ".exe", so the program has to run under a name with that
  // ending.
  noext = noext.substr(0, noext.size() - 4);
  r = WinExec((noext + " --noop").c_str(), SW_HIDE);
  ok(r > 31, "\".exe\" is added to a name without extension (%u)", r);
  r = WinExec(work("missing.exe").c_str(), SW_SHOW);
  ok(r == ERROR_FILE_NOT_FOUND, "a missing program: 2 (%u)", r);
  // WinExec gives 2 for a missing folder as well, where CreateFileA gives 3.
  r = WinExec((work("nofolder") + "\\missing.exe -q").c_str(), SW_SHOW);
  ok(r == ERROR_FILE_NOT_FOUND, "a program in a missing folder: 2 (%u)", r);
  r = WinExec("", SW_SHOW);
  ok(r == ERROR_FILE_NOT_FOUND, "an empty command line: 2 (%u)", r);
  // The name says program but the content has no executable header, so the file is found and then
  // refused.
  write_file(work("notes.exe"), "just text\r\n");
  r = WinExec(work("notes.exe").c_str(), SW_SHOW);
  ok(r == ERROR_BAD_FORMAT, "a text file: 11 (%u)", r);
}

void strings() {
  covers("lstrlenA");
  ok(lstrlenA("abc") == 3, "counts the bytes");
  ok(lstrlenA(nullptr) == 0, "NULL counts 0");
  covers("lstrcmpiA");
  ok(lstrcmpiA("Setup", "SETUP") == 0, "ASCII case is ignored");
  // By byte value "a" (0x61) would come after "B" (0x42), so these results need a comparison by
  // alphabet.
  ok(lstrcmpiA("a", "B") < 0 && lstrcmpiA("B", "a") > 0, "letters in alphabet order, whatever their case");
  ok(lstrcmpiA("caf\xE9", "CAF\xC9") == 0, "cp1252 accented letters compare without case");
  // 0xE9 is far above "f" (0x66) as a byte; it sorts before it because it counts as a kind of e.
  ok(lstrcmpiA("\xE9t\xE9", "f") < 0, "an accented letter sorts with its letter");
  ok(lstrcmpiA("\x9A", "\x8A") == 0, "s with caron (0x9A, 0x8A) without case");
  ok(lstrcmpiA("_a", "aa") < 0, "punctuation before letters");
  ok(lstrcmpiA("9", "a") < 0, "digits before letters");
  ok(lstrcmpiA("ab", "abc") < 0, "a prefix first");
}

void interlocked_and_sections() {
  // The value passes from check to check, 5, 6, 5, 9 and at last 1, so the steps cannot be
  // reordered.
  LONG volatile v = 5;
  covers("InterlockedIncrement");
  ok(InterlockedIncrement(&v) == 6 && v == 6, "returns the new value");
  covers("InterlockedDecrement");
  ok(InterlockedDecrement(&v) == 5 && v == 5, "returns the new value");
  covers("InterlockedExchange");
  ok(InterlockedExchange(&v, 9) == 5 && v == 9, "returns the old value");
  covers("InterlockedCompareExchange");
  // The new value comes second and the value to compare third: 1 would be stored if v were 8. The
  // old value is returned in both cases, so a caller sees success by comparing it with the third
  // argument.
  ok(InterlockedCompareExchange(&v, 1, 8) == 9 && v == 9, "no exchange when the value differs");
  ok(InterlockedCompareExchange(&v, 1, 9) == 9 && v == 1, "exchanges when it matches");

  CRITICAL_SECTION cs;
  covers("InitializeCriticalSection");
  InitializeCriticalSection(&cs);
  // The section calls return nothing to test, so reaching this line is the check; a failure would
  // be a hang or a crash.
  ok(true, "initialises a section");
  covers("EnterCriticalSection");
  EnterCriticalSection(&cs);
  // The same thread enters twice. Each entry needs a leave of its own before the section is free
  // and may be deleted.
  EnterCriticalSection(&cs);
  ok(true, "is recursive for its owner");
  covers("LeaveCriticalSection");
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  ok(true, "leaves as often as entered");
  covers("DeleteCriticalSection");
  DeleteCriticalSection(&cs);
  ok(true, "deletes the unowned section");
}

void newdev() {
  covers("UpdateDriverForPlugAndPlayDevicesA");
  BOOL reboot = TRUE;
  SetLastError(0);
  // x.inf is not written here, so the expected 1004 also means that the flags are judged before
  // the file is looked for.
  BOOL r = UpdateDriverForPlugAndPlayDevicesA(nullptr, "USB\\VID_0000&PID_0000", work("x.inf").c_str(), 0x100, &reboot);
  // Saved at once, because the calls made for the check and its message could change the last
  // error.
  DWORD err = GetLastError();
  todo_wine("Wine's newdev ignores flags it does not know") {
    ok(!r && err == ERROR_INVALID_FLAGS, "flags outside INSTALLFLAG_BITS fail with 1004 (%d, %lu)", r,
       static_cast<unsigned long>(err));
  }
}

}  // namespace

void kernel_cases() {
  errors();
  format_message();
  version_and_system();
  environment();
  time_and_process();
  strings();
  interlocked_and_sections();
  newdev();
}

}  // namespace conform
