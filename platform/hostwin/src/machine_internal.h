// Shared state of the machine core and the kernel32 layer (not part of the public headers).
#pragma once
#include <windows.h>
#include <hostwin/sim.h>

#include <mutex>
#include <string>
#include <vector>

namespace hostwin::machine {

// One lock for the machine's tables; recursive because API calls nest (CopyFileA resolves paths...).
std::recursive_mutex &lock();

// Case folding of the system code page, as the file system's comparison of names.
char upper(char c);
// lstrcmpi's order of one character: punctuation, digits, letters (accented ones with theirs).
int sort_weight(char c);
std::string to_upper(const std::string &s);
bool iequal(const std::string &a, const std::string &b);
bool iless(const std::string &a, const std::string &b);

// ---- Paths ----
// Absolute, normalised Windows form of a path ("D:\Apps\x", drive letter upper case), resolved
// against the current folder. False with ERROR_PATH_NOT_FOUND / ERROR_INVALID_NAME when the path
// names no drive of the machine or climbs above a drive's root.
// With allow_wildcards, '*' and '?' may appear in the final component (directory searches).
bool full_path(const std::string &path, std::string *full, DWORD *error, bool allow_wildcards = false);

struct Resolved {
  std::string full;    // normalised Windows path as given
  std::string actual;  // the same with every existing component in its on-disk spelling
  std::string host;    // host path (missing final component appended as given)
  std::string parent_host;
  std::string name;  // final component as given ("" for a drive root)
  bool exists = false;
  bool is_dir = false;
  bool names_folder = false;  // written with a trailing separator: only a folder fits
};
// False with the Windows error when the path is bad or a folder on the way is missing; a missing
// final component is not an error (exists stays false). A file named with a trailing separator
// ("x.txt\") is ERROR_INVALID_NAME, as on Windows.
bool resolve(const std::string &path, Resolved *out, DWORD *error);

std::string current_dir();
void set_current_dir(const std::string &full);

// ---- Directories with 8.3 names ----
struct DirEntry {
  std::string name;
  std::string short_name;  // "" when the name already is a valid 8.3 name
  bool is_dir = false;
};
// The entries of a machine folder in directory order (case-insensitive name order), each with a
// stable alternate name. Symbolic links and special files are not part of the machine.
std::vector<DirEntry> list_dir(const std::string &host_dir);
bool is_valid_83(const std::string &name);
// Finds a component by long or short name; false when absent.
bool find_entry(const std::string &host_dir, const std::string &component, DirEntry *out);

// ---- Resets for a new scenario ----
void reset_settings();
void add_setting(const std::string &key, const std::string &value);
void reset_core();
void set_work_dir(const std::string &dir);
void reset_files();
void reset_modules();
void reset_process();
void reset_handles();

// Sets the last error and returns the value given (for one-line failure returns).
template <typename T>
T fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

// Staged platform fault: "<Function>" or "<Function>.<argument>" = "fail" under sim::kStagingKey.
bool platform_fault(const char *function, const std::string &arg = "");
// Counts one effect of the staged value of that name (sim::staged_hits).
void note_staged_hit(const std::string &name);

std::string program_path();
std::string windows_dir();

}  // namespace hostwin::machine
