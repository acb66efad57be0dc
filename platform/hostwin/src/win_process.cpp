// kernel32 process, time, version, error and string functions of the simulated machine.
#include "machine_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

using namespace hostwin::machine;

namespace {

// Kept per thread, so a failure on one thread never replaces the code that another is about to
// read.
thread_local DWORD last_error = 0;

// One simulated system; csd is the service pack text that GetVersionExA copies out, and for the NT
// entries its last character also gives the pack number.
struct Version {
  DWORD major, minor, build, platform;
  const char *csd;
};

// Built on the first call, so it can be used while other statics are still being set up. The keys
// are the values the "version" setting may take; "winme" must stay, because current_version falls
// back on it with at(), which throws for an absent key.
const std::map<std::string, Version> &versions() {
  static const std::map<std::string, Version> v = {
      {"win95", {4, 0, 950, VER_PLATFORM_WIN32_WINDOWS, ""}},
      {"win98", {4, 10, 1998, VER_PLATFORM_WIN32_WINDOWS, " "}},
      {"win98se", {4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, " A "}},
      {"winme", {4, 90, 3000, VER_PLATFORM_WIN32_WINDOWS, " "}},
      {"winnt4", {4, 0, 1381, VER_PLATFORM_WIN32_NT, "Service Pack 6"}},
      {"win2000", {5, 0, 2195, VER_PLATFORM_WIN32_NT, "Service Pack 4"}},
      {"winxp", {5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 3"}},
  };
  return v;
}

// Looked up anew on each call, and a name that is not in the table counts as "winme".
Version current_version() {
  auto it = versions().find(hostwin::sim::setting("version", "winme"));
  return it == versions().end() ? versions().at("winme") : it->second;
}

// The system's English message texts, as FormatMessage writes them.
const char *system_text(DWORD code) {
  // The texts carry no line break, since FormatMessageA appends it. Only 193 holds an insert,
  // "%1", which FormatMessageA has to treat apart.
  static const std::map<DWORD, const char *> texts = {
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {4, "The system cannot open the file."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough storage is available to process this command."},
      {11, "An attempt was made to load a program with an incorrect format."},
      {14, "Not enough storage is available to complete this operation."},
      {15, "The system cannot find the drive specified."},
      {18, "There are no more files."},
      {21, "The device is not ready."},
      {31, "A device attached to the system is not functioning."},
      {32, "The process cannot access the file because it is being used by another process."},
      {38, "Reached the end of the file."},
      {80, "The file exists."},
      {87, "The parameter is incorrect."},
      {120, "This function is not supported on this system."},
      {122, "The data area passed to a system call is too small."},
      {123, "The filename, directory name, or volume label syntax is incorrect."},
      {126, "The specified module could not be found."},
      {127, "The specified procedure could not be found."},
      {131, "An attempt was made to move the file pointer before the beginning of the file."},
      {145, "The directory is not empty."},
      {161, "The specified path is invalid."},
      {183, "Cannot create a file when that file already exists."},
      {193, "%1 is not a valid Win32 application."},
      {206, "The filename or extension is too long."},
      {234, "More data is available."},
      {259, "No more data is available."},
      {267, "The directory name is invalid."},
      {998, "Invalid access to memory location."},
      {1004, "Invalid flags."},
      {1010, "The configuration registry key is invalid."},
      {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
      {1400, "Invalid window handle."},
      {1812, "The specified image file did not contain a resource section."},
      {1813, "The specified resource type cannot be found in the image file."},
      {1814, "The specified resource name cannot be found in the image file."},
  };
  // The null for an unlisted code is what lets FormatMessageA tell "no text" from a text.
  auto it = texts.find(code);
  return it == texts.end() ? nullptr : it->second;
}

// Cuts at spaces only, not tabs. "C:\A B\x.exe" in quotes gives the whole path, without quotes it
// gives C:\A; a quote that is never closed takes in the rest of the line.
std::string first_token(const std::string &cmd) {
  size_t b = cmd.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  if (cmd[b] == '"') {
    size_t e = cmd.find('"', b + 1);
    return cmd.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1);
  }
  size_t e = cmd.find(' ', b);
  return cmd.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// Compares each "missing-program" setting with the name as spelled and then by full path, so a
// relative and an absolute spelling of one file match. A name without a full path can still match
// as spelled; the error codes are dropped.
bool program_missing(const std::string &program) {
  std::string full;
  DWORD err = 0;
  bool have_full = full_path(program, &full, &err);
  for (const std::string &m : hostwin::sim::settings("missing-program")) {
    if (iequal(m, program)) return true;
    std::string mf;
    if (have_full && full_path(m, &mf, &err) && iequal(mf, full)) return true;
  }
  return false;
}

// The file a command line names, found as Windows looks for it: a quoted name, or else the
// shortest run of words that names a file; ".exe" added to a name without extension; a bare name
// in the program's folder, the current folder, the system folder, the Windows folder. Nothing
// found: 2; a file that is not an image (no "MZ" at its start): 11; else 33, started.
UINT program_image(const std::string &cmd) {
  std::vector<std::string> names;
  size_t b = cmd.find_first_not_of(' ');
  if (b == std::string::npos) return ERROR_FILE_NOT_FOUND;
  if (cmd[b] == '"') {
    names.push_back(first_token(cmd));
  } else {
    // For a line of three words a b c the names tried are "a", "a b" and "a b c", so C:\My
    // Tool.exe first looks for C:\My.exe and starts that if it exists.
    for (size_t e = cmd.find(' ', b);; e = cmd.find(' ', e + 1)) {
      names.push_back(cmd.substr(b, e == std::string::npos ? std::string::npos : e - b));
      if (e == std::string::npos) break;
    }
  }
  for (std::string name : names) {
    // The dot is searched from the last separator on, so one in a folder name does not count as an
    // extension: C:\V1.0\SETUP becomes C:\V1.0\SETUP.exe.
    size_t slash = name.find_last_of("\\/:");
    if (name.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos) name += ".exe";
    std::vector<std::string> candidates{name};
    if (slash == std::string::npos) {
      std::string program = program_path();
      // A program path without a backslash gives an empty folder here, because npos + 1 wraps to
      // 0.
      candidates = {program.substr(0, program.rfind('\\') + 1) + name, name, windows_dir() + "\\SYSTEM\\" + name,
                    windows_dir() + "\\" + name};
    }
    for (const std::string &c : candidates) {
      Resolved r;
      DWORD err = 0;
      // A path that does not resolve, or that names a folder, does not end the search; the next
      // candidate gets its turn.
      if (!resolve(c, &r, &err) || !r.exists || r.is_dir) continue;
      char head[2] = {0, 0};
      if (FILE *f = std::fopen(r.host.c_str(), "rb")) {
        // A file shorter than two bytes must not pass for an image, and one that cannot be opened
        // leaves both bytes zero, so both give 11.
        if (std::fread(head, 1, 2, f) != 2) head[0] = 0;
        std::fclose(f);
      }
      // The first file found decides. One without "MZ" ends the search too, even if a later folder
      // or a longer name holds a real program.
      return head[0] == 'M' && head[1] == 'Z' ? 33 : ERROR_BAD_FORMAT;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace

namespace hostwin::machine {
// The error code is cleared last, so nothing that reset_handles may leave in it survives. Only the
// calling thread's code is reset.
void reset_process() {
  reset_handles();
  last_error = 0;
}
}  // namespace hostwin::machine

extern "C" {

DWORD WINAPI GetLastError(void) { return last_error; }
void WINAPI SetLastError(DWORD dwErrCode) { last_error = dwErrCode; }

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  // LMEM_FIXED is 0, so it passes this test, and the handle returned is the memory's own address.
  if (uFlags & ~static_cast<UINT>(LMEM_ZEROINIT)) hostwin::sim::unsupported("LocalAlloc", "movable memory");
  // A request for no bytes gets one, because malloc(0) may return null, which would look like a
  // lack of memory.
  void *p = (uFlags & LMEM_ZEROINIT) ? std::calloc(uBytes ? uBytes : 1, 1) : std::malloc(uBytes ? uBytes : 1);
  return p ? p : fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<HLOCAL>(nullptr));
}

// Takes blocks from LocalAlloc, including the buffers FormatMessageA allocates. Null is allowed,
// and the null result means success.
HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                            va_list *Arguments) {
  const DWORD known = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & ~known))
    hostwin::sim::unsupported("FormatMessageA", "only FORMAT_MESSAGE_FROM_SYSTEM texts are modelled");
  const LANGID system = static_cast<LANGID>(GetSystemDefaultLangID());
  // The language only decides between success and failure: the text is the same English one for
  // each language accepted, the simulated system's own included.
  if (dwLanguageId != 0 && dwLanguageId != MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) &&
      dwLanguageId != MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT) && dwLanguageId != MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL) &&
      dwLanguageId != MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) && dwLanguageId != system)
    return fail(ERROR_RESOURCE_LANG_NOT_FOUND, 0u);
  const char *text = system_text(dwMessageId);
  if (!text) return fail(ERROR_MR_MID_NOT_FOUND, 0u);
  std::string s = std::string(text) + "\r\n";
  // Text 193 needs an argument for its "%1". With FORMAT_MESSAGE_IGNORE_INSERTS the "%1" stays in
  // the text as it is.
  if (!(dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) && s.find('%') != std::string::npos) {
    if (!Arguments) return fail(ERROR_INVALID_PARAMETER, 0u);
    hostwin::sim::unsupported("FormatMessageA", "inserts in system texts");
  }
  if (!lpBuffer) return fail(ERROR_INVALID_PARAMETER, 0u);
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // In this mode nSize is a minimum size, and lpBuffer is really the address of a pointer that
    // receives the block. The caller then owns it and releases it with LocalFree.
    size_t size = std::max<size_t>(s.size() + 1, nSize);
    char *p = static_cast<char *>(LocalAlloc(LMEM_FIXED, size));
    if (!p) return 0;
    std::memcpy(p, s.c_str(), s.size() + 1);
    *reinterpret_cast<char **>(lpBuffer) = p;
    return static_cast<DWORD>(s.size());
  }
  // The ending zero needs room as well: "The file exists." with its line break is 18 characters,
  // so nSize must be at least 19. The result counts 18, and a smaller buffer stays untouched.
  if (s.size() >= nSize) return fail(ERROR_INSUFFICIENT_BUFFER, 0u);
  std::memcpy(lpBuffer, s.c_str(), s.size() + 1);
  return static_cast<DWORD>(s.size());
}

// Starts nothing: the outcome is worked out from the simulated files and recorded.
UINT WINAPI WinExec(LPCSTR lpCmdLine, UINT uCmdShow) {
  if (!lpCmdLine) return fail(ERROR_INVALID_PARAMETER, 0u);
  std::string cmd(lpCmdLine);
  std::string text = "\"" + cmd + "\" show=" + std::to_string(uCmdShow);
  // Stays 2, not found, when a staged fault or a "missing-program" setting applies, so the files
  // are not searched then. Both checks see only the first token of the line.
  UINT result = 2;
  if (!platform_fault("WinExec", first_token(cmd)) && !program_missing(first_token(cmd))) result = program_image(cmd);
  if (result == ERROR_FILE_NOT_FOUND) {
    hostwin::sim::record("exec", text + " -> not found");
    return fail(ERROR_FILE_NOT_FOUND, result);
  }
  if (result == ERROR_BAD_FORMAT) {
    hostwin::sim::record("exec", text + " -> not a program");
    return fail(ERROR_BAD_FORMAT, result);
  }
  hostwin::sim::record("exec", text);
  return 33;  // above 31: started
}

// The environment of a Windows Me machine as its AUTOEXEC and IO.SYS set it up.
DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
  if (!lpSrc) return fail(ERROR_INVALID_PARAMETER, 0u);
  const std::string win = windows_dir();
  const std::pair<const char *, std::string> environment[] = {
      {"windir", win},
      {"winbootdir", win},
      {"TEMP", win + "\\TEMP"},
      {"TMP", win + "\\TEMP"},
      {"COMSPEC", win + "\\COMMAND.COM"},
      {"PATH", win + ";" + win + "\\COMMAND"},
      {"PROMPT", "$p$g"},
  };
  std::string src(lpSrc), out;
  for (size_t i = 0; i < src.size();) {
    // A percent sign pairs with the next one, whatever stands between. In "100% of %windir%" the
    // first pair encloses " of ", which is unknown, and the last sign has no partner, so the whole
    // text comes out unchanged.
    size_t end = src[i] == '%' ? src.find('%', i + 1) : std::string::npos;
    if (end == std::string::npos) {
      out += src[i++];
      continue;
    }
    std::string name = src.substr(i + 1, end - i - 1);
    // Names match without regard to case. The empty name in "%%" matches nothing, so both signs
    // stay.
    const std::string *value = nullptr;
    for (const auto &[n, v] : environment)
      if (!name.empty() && iequal(n, name)) value = &v;
    out += value ? *value : src.substr(i, end - i + 1);  // an unknown name stays as written
    i = end + 1;
  }
  // Counts the ending zero and is returned even if the text does not fit, so a caller can ask for
  // the size first: "%windir%" with C:\WINDOWS needs 11.
  DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (lpDst && nSize >= needed) std::memcpy(lpDst, out.c_str(), needed);
  return needed;
}

// A plain exit() is not recorded: its handlers run when listeners may have lost their statics.
// The runner forwards that status itself.
void WINAPI ExitProcess(UINT uExitCode) {
  // Recorded first, since std::exit does not return. The status is written as signed: 0xFFFFFFFF
  // appears as -1.
  hostwin::sim::record("exit", std::to_string(static_cast<int>(uExitCode)));
  std::exit(static_cast<int>(uExitCode));
}

void WINAPI Sleep(DWORD dwMilliseconds) {
  // Moves the clock that GetTickCount reads, so elapsed time agrees with the sleeps a program
  // asked for.
  hostwin::sim::advance_ms(dwMilliseconds);
  hostwin::sim::record("sleep", std::to_string(dwMilliseconds));
}

DWORD WINAPI GetTickCount(void) { return hostwin::sim::now_ms(); }

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (!lpVersionInformation) return fail(ERROR_INVALID_PARAMETER, FALSE);
  const Version v = current_version();
  // The caller must set the size beforehand, as it tells which of the two records the memory
  // holds.
  const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  // Windows 9x knows only the plain record; NT also fills the extended one.
  const bool ex_ok = v.platform == VER_PLATFORM_WIN32_NT && size == sizeof(OSVERSIONINFOEXA);
  if (size != sizeof(OSVERSIONINFOA) && !ex_ok) return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  lpVersionInformation->dwMajorVersion = v.major;
  lpVersionInformation->dwMinorVersion = v.minor;
  // Windows 9x repeats the version in the high word of the build number: for "win98", 4, 10 and
  // 1998 give 0x040A07CE. NT gives the plain build.
  lpVersionInformation->dwBuildNumber =
      v.platform == VER_PLATFORM_WIN32_WINDOWS ? ((v.major << 24) | (v.minor << 16) | v.build) : v.build;
  lpVersionInformation->dwPlatformId = v.platform;
  std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
  std::snprintf(lpVersionInformation->szCSDVersion, sizeof lpVersionInformation->szCSDVersion, "%s", v.csd);
  if (ex_ok) {
    auto *ex = reinterpret_cast<LPOSVERSIONINFOEXA>(lpVersionInformation);
    // "Service Pack 6" gives 6. This reads a single digit, so an NT entry's text must end in one
    // or be empty.
    ex->wServicePackMajor = static_cast<WORD>(v.csd[0] ? v.csd[std::strlen(v.csd) - 1] - '0' : 0);
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS, a workstation
    ex->wProductType = 1;     // VER_NT_WORKSTATION
    ex->wReserved = 0;
  }
  return TRUE;
}

LANGID WINAPI GetSystemDefaultLangID(void) {
  return static_cast<LANGID>(hostwin::sim::setting_int("langid", 0x0409));
}

LPSTR WINAPI GetCommandLineA(void) {
  // Static so that the pointer stays valid after the return; the next call rewrites the text.
  // Quotes are added only around a path with a space, which keeps it one token.
  static std::string line;
  std::string program = program_path();
  line = program.find(' ') == std::string::npos ? program : "\"" + program + "\"";
  return &line[0];
}

int WINAPI lstrlenA(LPCSTR lpString) { return lpString ? static_cast<int>(std::strlen(lpString)) : 0; }

// The user's sort order without case: letters by letter first, accents only where nothing else
// differs.
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  std::string x = to_upper(a ? a : ""), y = to_upper(b ? b : "");
  // The first differing weight decides. Then the shorter text comes first, and only texts of equal
  // length and weights are told apart by their upper-case bytes.
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    int d = sort_weight(x[i]) - sort_weight(y[i]);
    if (d) return d < 0 ? -1 : 1;
  }
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  int r = std::strcmp(x.c_str(), y.c_str());
  return r < 0 ? -1 : r > 0;
}

}  // extern "C"
