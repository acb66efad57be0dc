// kernel32 files and folders, and imagehlp's tree search, over the machine folder.
#include "machine_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <variant>

using namespace hostwin::machine;

namespace {

struct FileObject {
  int fd = -1;
  bool can_read = false;
  bool can_write = false;
  DWORD share = 0;
  dev_t dev = 0;  // the host file, for the share checks of later opens
  ino_t ino = 0;
};
// A finished list of matches, filled in one go by FindFirstFileA. Files created or deleted
// afterwards do not change what FindNextFileA returns.
struct FindObject {
  std::vector<WIN32_FIND_DATAA> results;
  size_t next = 0;
};

// File and find handles share one table and one number sequence; the variant's type tells them
// apart.
struct Handles {
  std::map<uintptr_t, std::variant<FileObject, FindObject>> table;
  // The last value given out. It is raised by 4 before use, so the first handle is 0x104. It is
  // not set back when handles close or are reset, so a stale handle does not come to name a newer
  // object.
  uintptr_t next = 0x100;
};

Handles &handles() {
  static Handles h;
  return h;
}

// The caller must hold lock(). The table owns the object from here on, but a file's descriptor has
// to be closed explicitly before its entry is erased.
HANDLE add_handle(std::variant<FileObject, FindObject> object) {
  Handles &h = handles();
  h.next += 4;
  h.table.emplace(h.next, std::move(object));
  return reinterpret_cast<HANDLE>(h.next);
}

// Gives null both for an unknown value and for a handle of the other kind, which is how
// CloseHandle refuses a find handle. The pointer refers into the table, so use it under lock() and
// not after the entry is erased.
template <typename T>
T *get_handle(HANDLE handle) {
  auto it = handles().table.find(reinterpret_cast<uintptr_t>(handle));
  if (it == handles().table.end()) return nullptr;
  return std::get_if<T>(&it->second);
}

// Whether an open of the host file for this access and share mode, or a deletion (delete), meets
// an open handle that forbids it: the sharing violation of Windows. Windows 9x lets no open file
// be deleted, whatever its share mode.
bool share_conflict(const std::string &host, bool read, bool write, DWORD share, bool del = false) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return false;
  for (const auto &kv : handles().table) {
    const FileObject *f = std::get_if<FileObject>(&kv.second);
    if (!f || f->dev != st.st_dev || f->ino != st.st_ino) continue;
    if (del || (read && !(f->share & FILE_SHARE_READ)) || (write && !(f->share & FILE_SHARE_WRITE)) ||
        (f->can_read && !(share & FILE_SHARE_READ)) || (f->can_write && !(share & FILE_SHARE_WRITE)))
      return true;
  }
  return false;
}

// ReadFile and WriteFile: the same checks, then one read or write of the host file.
BOOL transfer(HANDLE handle, bool writing, void *buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
  if (overlapped) hostwin::sim::unsupported(writing ? "WriteFile" : "ReadFile", "overlapped transfers");
  int fd;
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    FileObject *f = get_handle<FileObject>(handle);
    if (!f) return fail(ERROR_INVALID_HANDLE, FALSE);
    if (!(writing ? f->can_write : f->can_read)) return fail(ERROR_ACCESS_DENIED, FALSE);
    fd = f->fd;
  }
  if (!done || (!buffer && count)) return fail(ERROR_INVALID_PARAMETER, FALSE);
  *done = 0;
  ssize_t n = writing ? write(fd, buffer, count) : read(fd, buffer, count);
  if (n < 0) return fail(ERROR_GEN_FAILURE, FALSE);
  *done = static_cast<DWORD>(n);
  return TRUE;
}

// Win32's convention for a string returned in a caller's buffer: the length on success, else the
// size needed including the terminator (buffer untouched).
DWORD put_string(const std::string &s, LPSTR buffer, DWORD size) {
  // The comparison is strict to leave room for the terminator. A 10-character string with size 11
  // is copied and gives 10; with size 10 nothing is copied and the result is 11.
  if (buffer && s.size() < size) {
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return static_cast<DWORD>(s.size());
  }
  return static_cast<DWORD>(s.size() + 1);
}

// "C:\A\B.TXT" gives "B.TXT". A path ending in a separator gives an empty string, which
// SearchTreeForFile treats as nothing to look for.
std::string file_part(const std::string &path) {
  size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// Seconds are moved to the 1601 epoch before scaling. The Unix time 0 becomes 116444736000000000,
// stored as low half 0xD53E8000 and high half 0x019DB1DE.
FILETIME to_filetime(const struct timespec &ts) {
  // 100-ns intervals since 1601-01-01.
  uint64_t t = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ULL) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// A file carries the archive attribute whatever its mode, so the result is never 0. A file with
// mode 0444 gives archive plus read-only, 0x21; a folder with mode 0755 gives 0x10.
DWORD attributes_of(const struct stat &st) {
  DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  return a;
}

// A machine file's read-only attribute is its host file's missing write permission. The checks
// are explicit because a test run as root could write such a file anyway.
bool read_only(const std::string &host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

// Turning the attribute on removes write permission for owner, group and others, but turning it
// off gives it back to the owner alone. A file with mode 0664 goes to 0444 and then to 0644.
bool set_read_only(const std::string &host, bool on) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return false;
  mode_t mode = on ? (st.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
  // st_mode also holds the file type, so the mask leaves just the permission bits for chmod.
  return chmod(host.c_str(), mode & 07777) == 0;
}

// Returns false when the host file cannot be examined. FindFirstFileA then leaves the entry out,
// for example when it vanished after the folder was listed.
bool find_data(const std::string &host, const std::string &name, const std::string &short_name, WIN32_FIND_DATAA *fd) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return false;
  std::memset(fd, 0, sizeof *fd);
  fd->dwFileAttributes = attributes_of(st);
  // The host's modification time serves for all three times.
  fd->ftCreationTime = fd->ftLastAccessTime = fd->ftLastWriteTime = to_filetime(st.st_mtim);
  // For a folder both size fields keep the 0 from the memset.
  if (!S_ISDIR(st.st_mode)) {
    fd->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    fd->nFileSizeLow = static_cast<DWORD>(st.st_size);
  }
  // snprintf cuts a name that is too long for the field and still terminates it.
  std::snprintf(fd->cFileName, sizeof fd->cFileName, "%s", name.c_str());
  std::snprintf(fd->cAlternateFileName, sizeof fd->cAlternateFileName, "%s", short_name.c_str());
  return true;
}

// The pattern has to cover the whole name, ignoring case. A star tries the rest of the pattern at
// each later position by recursion: "*.TXT" on "a.b.txt" fails at "a.b.txt", ".b.txt" and "b.txt",
// then succeeds at ".txt".
bool wild_match(const char *p, const char *s) {
  for (; *p; ++p, ++s) {
    if (*p == '*') {
      while (p[1] == '*') ++p;
      // A star at the end accepts whatever is left, including nothing.
      if (!p[1]) return true;
      for (const char *t = s; *t; ++t)
        if (wild_match(p + 1, t)) return true;
      return wild_match(p + 1, s + std::strlen(s));
    }
    // The name ran out while the pattern still wants a character, so "A?" does not match "A".
    if (!*s) return false;
    if (*p != '?' && upper(*p) != upper(*s)) return false;
  }
  return !*s;
}

// Windows patterns: a trailing ".*" may also match nothing ("*.*" and "name.*" match names
// without an extension, "*.*.*" every name).
bool pattern_matches(const std::string &pattern, const std::string &name) {
  if (wild_match(pattern.c_str(), name.c_str())) return true;
  return pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
         pattern_matches(pattern.substr(0, pattern.size() - 2), name);
}

// ---- SearchTreeForFile: one open directory per level, names sorted as the machine lists them.
struct TreeSearch {
  // Borrowed from a string in SearchTreeForFile, which stays alive until the outermost walk
  // returns.
  const char *target;
  size_t target_len;
  std::string path;  // Windows path of the folder being walked
  // The caller's buffer. It is written only when a match is found and must hold MAX_PATH bytes.
  char *out;
};

// Entries are visited in directory order and a folder is entered when it is met. Only folders
// need sorting: a file matters only when its name matches, and then only its place among the
// folders, so files are compared as they are read and never stored.
bool walk(int fd, TreeSearch &s) {
  // walk owns the descriptor it is given: closedir releases it at the end. fdopendir takes it over
  // only on success, hence the explicit close on failure.
  DIR *d = fdopendir(fd);
  if (!d) {
    close(fd);
    return false;
  }
  std::vector<std::string> folders;
  std::string hit;  // the first matching file in directory order
  while (struct dirent *de = readdir(d)) {
    const char *n = de->d_name;
    // Descending into "." or ".." would never end. Other names that begin with a dot are kept.
    if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2]))) continue;
    unsigned char type = de->d_type;
    // Some file systems do not report a type in readdir, so it is asked for here. Links are not
    // followed, and a link ends up as DT_UNKNOWN, neither walked nor matched.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      folders.emplace_back(n);
    } else if (type == DT_REG && std::strlen(n) == s.target_len && strcasecmp(n, s.target) == 0 &&
               (hit.empty() || iless(n, hit))) {
      hit = n;
    }
  }
  // The early break in the loop below relies on this being the same order that compares folders
  // with the hit.
  std::sort(folders.begin(), folders.end(), iless);
  // The length to which s.path is cut back after each folder, so that one string serves the whole
  // recursion.
  const size_t base = s.path.size();
  // A drive root such as "C:\" already ends in a backslash and must not get a second one.
  const bool sep = s.path.back() != '\\';
  bool found = false;
  for (const std::string &f : folders) {
    // The remaining folders sort after the matching file, so the file wins. With a hit that sorts
    // between folders A and Z, A is searched first and Z is never opened.
    if (!hit.empty() && iless(hit, f)) break;
    // MAX_PATH counts the terminator, and sep adds 0 or 1. With a base of 250 and a separator, an
    // 8-character name gives 259 and is entered; a 9-character name gives 260 and is skipped.
    if (base + sep + f.size() >= MAX_PATH) continue;  // no Windows path can name it
    // Opening relative to the parent's descriptor avoids building a host path. A folder that
    // cannot be opened is skipped and does not end the search.
    int sub = openat(fd, f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    if (sep) s.path += '\\';
    s.path += f;
    found = walk(sub, s);
    // Needed before the next folder is appended, and before the hit below is joined to the path.
    s.path.resize(base);
    if (found) break;
  }
  // Reached without a find only if the folders sorting before the hit held no match. The length
  // test also guarantees that the path and its terminator fit in MAX_PATH bytes.
  if (!found && !hit.empty() && base + sep + hit.size() < MAX_PATH) {
    std::string r = s.path + (sep ? "\\" : "") + hit;
    std::memcpy(s.out, r.c_str(), r.size() + 1);
    found = true;
  }
  closedir(d);
  return found;
}

}  // namespace

extern "C" {

// ---- Folders ----

UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  // Returning 0 marks a real failure; a buffer that is too small gives the needed size instead.
  if (platform_fault("GetWindowsDirectoryA")) return fail(ERROR_ACCESS_DENIED, 0u);
  return put_string(windows_dir(), lpBuffer, uSize);
}

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  if (platform_fault("GetSystemDirectoryA")) return fail(ERROR_ACCESS_DENIED, 0u);
  return put_string(windows_dir() + "\\SYSTEM", lpBuffer, uSize);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  return put_string(current_dir(), lpBuffer, nBufferLength);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName) return fail(ERROR_INVALID_PARAMETER, FALSE);
  Resolved r;
  DWORD err = 0;
  if (!resolve(lpPathName, &r, &err)) return fail(err, FALSE);
  // The current folder is replaced only after both checks pass, so a failed call leaves it as it
  // was.
  if (!r.exists) return fail(ERROR_FILE_NOT_FOUND, FALSE);
  if (!r.is_dir) return fail(ERROR_DIRECTORY, FALSE);
  set_current_dir(r.full);
  return TRUE;
}

DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR *lpFilePart) {
  if (!lpFileName) return fail(ERROR_INVALID_PARAMETER, 0u);
  std::string full;
  DWORD err = 0;
  if (!full_path(lpFileName, &full, &err, true)) return fail(err, 0u);
  // A drive letter given stays as written; a trailing separator too.
  const std::string in(lpFileName);
  if (in.size() >= 2 && in[1] == ':' && upper(in[0]) == full[0]) full[0] = in[0];
  if (in.size() > 3 && (in.back() == '\\' || in.back() == '/') && full.back() != '\\') full += '\\';
  DWORD n = put_string(full, lpBuffer, nBufferLength);
  if (lpFilePart && n < nBufferLength) {
    size_t p = full.rfind('\\');
    *lpFilePart = p + 1 < full.size() ? lpBuffer + p + 1 : nullptr;
  }
  return n;
}

// Walks the path one component at a time, following it through the host folders while building the
// answer. Dots, doubled backslashes and a trailing backslash are carried over, so the result keeps
// the shape of the input.
DWORD WINAPI GetShortPathNameA(LPCSTR lpszLongPath, LPSTR lpszShortPath, DWORD cchBuffer) {
  if (!lpszLongPath) return fail(ERROR_INVALID_PARAMETER, 0u);
  if (platform_fault("GetShortPathNameA", lpszLongPath)) return fail(ERROR_ACCESS_DENIED, 0u);
  std::string in(lpszLongPath);
  std::replace(in.begin(), in.end(), '/', '\\');
  // The prefix that names where the walk starts is kept as written.
  size_t start = 0;
  // "C:\X" starts at 3, "C:X" at 2, "\X" at 1 and "X" at 0. With no prefix the walk starts in the
  // current folder.
  if (in.size() >= 2 && in[1] == ':') start = (in.size() > 2 && in[2] == '\\') ? 3 : 2;
  else if (!in.empty() && in[0] == '\\') start = 1;
  std::string prefix = in.substr(0, start);
  Resolved base;
  DWORD err = 0;
  if (!resolve(prefix.empty() ? "." : prefix, &base, &err)) return fail(err, 0u);
  if (!base.exists || !base.is_dir) return fail(ERROR_PATH_NOT_FOUND, 0u);
  std::string out = prefix;
  std::string host = base.host;
  std::vector<std::string> stack;  // host folders, for ".."
  size_t i = start;
  while (i < in.size()) {
    size_t j = in.find('\\', i);
    if (j == std::string::npos) j = in.size();
    std::string comp = in.substr(i, j - i);
    const bool last = j >= in.size();
    if (comp == "." || comp.empty()) {
      out += comp;
    } else if (comp == "..") {
      // The stack holds only folders entered during this walk, so a ".." that would climb above
      // the starting folder fails.
      if (stack.empty()) return fail(ERROR_PATH_NOT_FOUND, 0u);
      host = stack.back();
      stack.pop_back();
      out += comp;
    } else {
      DirEntry e;
      // A missing last component is a missing file; a missing earlier one is a missing path.
      if (!find_entry(host, comp, &e)) return fail(last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND, 0u);
      // A component followed by a backslash counts as not last, so "A.TXT\" fails when A.TXT is a
      // file.
      if (!last && !e.is_dir) return fail(ERROR_PATH_NOT_FOUND, 0u);
      // Saved before host moves down, so that a later ".." can return to it.
      stack.push_back(host);
      host += "/" + e.name;
      // A component that is_valid_83 accepts stays as the caller spelled it, and so does one whose
      // entry has no short name.
      out += is_valid_83(comp) || e.short_name.empty() ? comp : e.short_name;
    }
    if (j < in.size()) out += '\\';
    i = j + 1;
  }
  return put_string(out, lpszShortPath, cchBuffer);
}

// ---- Directory search ----

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFileName || !lpFindFileData) return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  if (platform_fault("FindFirstFileA", lpFileName)) return fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  std::string in(lpFileName);
  // A trailing separator leaves no name or pattern to search for.
  if (in.empty() || in.back() == '\\' || in.back() == '/') return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  std::string full;
  DWORD err = 0;
  if (!full_path(in, &full, &err, true)) return fail(err, INVALID_HANDLE_VALUE);
  size_t cut = full.rfind('\\');
  // "C:\A\*.TXT" splits into "C:\A" and "*.TXT". When the backslash is at position 2 it is kept,
  // because "C:\" is the root while "C:" alone is not.
  std::string folder = full.substr(0, cut == 2 ? 3 : cut), pattern = full.substr(cut + 1);
  if (pattern.empty()) return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  Resolved dir;
  if (!resolve(folder, &dir, &err)) return fail(err, INVALID_HANDLE_VALUE);
  if (!dir.exists || !dir.is_dir) return fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);

  FindObject found;
  WIN32_FIND_DATAA fd;
  // A plain name is looked up directly and gives at most one result.
  if (pattern.find_first_of("*?") == std::string::npos) {
    DirEntry e;
    if (find_entry(dir.host, pattern, &e) && find_data(dir.host + "/" + e.name, e.name, e.short_name, &fd))
      found.results.push_back(fd);
  } else {
    if (folder.size() > 3)  // a folder other than a drive's root lists itself and its parent
      for (const char *dot : {".", ".."})
        if (pattern_matches(pattern, dot) && find_data(dir.host, dot, "", &fd)) found.results.push_back(fd);
    // Long and short names are tested in a single condition, so an entry that matches by both is
    // listed once.
    for (const DirEntry &e : list_dir(dir.host))
      if ((pattern_matches(pattern, e.name) || (!e.short_name.empty() && pattern_matches(pattern, e.short_name))) &&
          find_data(dir.host + "/" + e.name, e.name, e.short_name, &fd))
        found.results.push_back(fd);
  }
  if (found.results.empty()) return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  *lpFindFileData = found.results[0];
  // The first result has already been handed over, so FindNextFileA continues at index 1.
  found.next = 1;
  std::lock_guard<std::recursive_mutex> g(lock());
  return add_handle(std::move(found));
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  std::lock_guard<std::recursive_mutex> g(lock());
  FindObject *f = get_handle<FindObject>(hFindFile);
  if (!f) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpFindFileData) return fail(ERROR_INVALID_PARAMETER, FALSE);
  // The handle stays valid after the last result; further calls give the same error until
  // FindClose.
  if (f->next >= f->results.size()) return fail(ERROR_NO_MORE_FILES, FALSE);
  *lpFindFileData = f->results[f->next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  std::lock_guard<std::recursive_mutex> g(lock());
  // A file handle is refused here, since erasing its entry would lose the descriptor without
  // closing it.
  if (!get_handle<FindObject>(hFindFile)) return fail(ERROR_INVALID_HANDLE, FALSE);
  handles().table.erase(reinterpret_cast<uintptr_t>(hFindFile));
  return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName) return fail(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
  Resolved r;
  DWORD err = 0;
  if (!resolve(lpFileName, &r, &err)) return fail(err, INVALID_FILE_ATTRIBUTES);
  struct stat st;
  if (!r.exists || stat(r.host.c_str(), &st) != 0) return fail(ERROR_FILE_NOT_FOUND, INVALID_FILE_ATTRIBUTES);
  return attributes_of(st);
}

BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  if (!lpFileName) return fail(ERROR_INVALID_PARAMETER, FALSE);
  Resolved r;
  DWORD err = 0;
  if (!resolve(lpFileName, &r, &err)) return fail(err, FALSE);
  if (!r.exists) return fail(ERROR_FILE_NOT_FOUND, FALSE);
  // The archive attribute is accepted but not stored, as attributes_of reports it for files
  // anyway. FILE_ATTRIBUTE_NORMAL lacks the read-only bit, so it makes the file writable again.
  const DWORD modelled = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
  if (dwFileAttributes & ~modelled)
    hostwin::sim::unsupported("SetFileAttributesA", "only the read-only and archive attributes are modelled");
  if (r.is_dir) {
    if (dwFileAttributes & FILE_ATTRIBUTE_READONLY)
      hostwin::sim::unsupported("SetFileAttributesA", "read-only folders are not modelled");
    return TRUE;
  }
  if (!set_read_only(r.host, dwFileAttributes & FILE_ATTRIBUTE_READONLY)) return fail(ERROR_ACCESS_DENIED, FALSE);
  return TRUE;
}

BOOL IMAGEAPI SearchTreeForFile(PCSTR RootPath, PCSTR InputPathName, PSTR OutputPathBuffer) {
  if (!RootPath || !InputPathName || !OutputPathBuffer) return fail(ERROR_INVALID_PARAMETER, FALSE);
  if (platform_fault("SearchTreeForFile", RootPath)) return fail(ERROR_ACCESS_DENIED, FALSE);
  // Folders in InputPathName are ignored: "SUB\X.INF" searches for "X.INF".
  std::string target = file_part(InputPathName);
  Resolved root;
  DWORD err = 0;
  // An empty target skips resolve and leaves err at 0, which is reported as a missing file.
  if (target.empty() || !resolve(RootPath, &root, &err)) return fail(err ? err : ERROR_FILE_NOT_FOUND, FALSE);
  if (!root.exists || !root.is_dir) return fail(ERROR_PATH_NOT_FOUND, FALSE);
  int fd = open(root.host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(ERROR_PATH_NOT_FOUND, FALSE);
  // The search starts from root.full, so the result is that path extended by the folders walked.
  // walk closes fd, so there is no close here.
  TreeSearch s{target.c_str(), target.size(), root.full, OutputPathBuffer};
  if (walk(fd, s)) return TRUE;
  return fail(ERROR_FILE_NOT_FOUND, FALSE);
}

// ---- Files ----

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD, HANDLE) {
  if (!lpFileName) return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
    return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  if (platform_fault("CreateFileA", lpFileName)) return fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  Resolved r;
  DWORD err = 0;
  if (!resolve(lpFileName, &r, &err)) return fail(err, INVALID_HANDLE_VALUE);
  if (r.name.empty() || (r.exists && r.is_dir)) return fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  if (r.names_folder) return fail(ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);
  const bool read = dwDesiredAccess & GENERIC_READ, write = dwDesiredAccess & GENERIC_WRITE;
  if (r.exists && dwCreationDisposition == CREATE_NEW) return fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
  if (!r.exists && (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING))
    return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  if (dwCreationDisposition == TRUNCATE_EXISTING && !write) return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  if (r.exists && read_only(r.host) && (write || dwCreationDisposition == CREATE_ALWAYS))
    return fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  std::lock_guard<std::recursive_mutex> g(lock());
  if (r.exists && share_conflict(r.host, read, write, dwShareMode))
    return fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
  int flags = (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != TRUNCATE_EXISTING) flags |= O_CREAT;
  if (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING) flags |= O_TRUNC;
  if (flags & O_TRUNC && !write) flags = (flags & ~O_RDONLY) | O_RDWR;
  int fd = open(r.host.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  struct stat st;
  fstat(fd, &st);
  HANDLE h = add_handle(FileObject{fd, read, write, dwShareMode, st.st_dev, st.st_ino});
  const bool existed = r.exists && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : 0);
  return h;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
  return transfer(hFile, false, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
  return transfer(hFile, true, const_cast<LPVOID>(lpBuffer), nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                  lpOverlapped);
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  std::lock_guard<std::recursive_mutex> g(lock());
  FileObject *f = get_handle<FileObject>(hFile);
  if (!f) return fail(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
  if (dwMoveMethod > FILE_END) return fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  // With a high part the halves form one signed 64-bit distance: high 1 and low 0 give 4294967296.
  // The low half is made unsigned first, or its sign would spill into the high half. Without a
  // high part the low half is signed, so -10 moves back 10 bytes.
  int64_t distance = lpDistanceToMoveHigh
                         ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                                static_cast<uint32_t>(lDistanceToMove))
                         : static_cast<int64_t>(lDistanceToMove);
  int64_t origin = 0;
  if (dwMoveMethod == FILE_CURRENT) origin = lseek(f->fd, 0, SEEK_CUR);
  if (dwMoveMethod == FILE_END) {
    struct stat st;
    fstat(f->fd, &st);
    origin = st.st_size;
  }
  int64_t target = origin + distance;
  // Both range checks come before the seek, so a refused move leaves the position and the caller's
  // high part unchanged.
  if (target < 0) return fail(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
  // Without a high part the position must fit the return value, where 0xFFFFFFFF is reserved for
  // failure.
  if (!lpDistanceToMoveHigh && target > 0xFFFFFFFE) return fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  lseek(f->fd, target, SEEK_SET);
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(target >> 32);
  // With a high part, a valid low half can equal INVALID_SET_FILE_POINTER; the cleared last error
  // tells it from a failure.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(target);
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  std::lock_guard<std::recursive_mutex> g(lock());
  FileObject *f = get_handle<FileObject>(hFile);
  if (!f) return fail(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
  struct stat st;
  if (fstat(f->fd, &st) != 0) return fail(ERROR_GEN_FAILURE, INVALID_FILE_SIZE);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  // A size whose low half is 0xFFFFFFFF looks like INVALID_FILE_SIZE, so the last error is cleared
  // to mark success.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(st.st_size);
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
  std::lock_guard<std::recursive_mutex> g(lock());
  FileObject *f = get_handle<FileObject>(hObject);
  if (!f) return fail(ERROR_INVALID_HANDLE, FALSE);  // find handles close with FindClose
  close(f->fd);
  handles().table.erase(reinterpret_cast<uintptr_t>(hObject));
  return TRUE;
}

BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName) return fail(ERROR_INVALID_PARAMETER, FALSE);
  auto result = [&](DWORD err) {
    hostwin::sim::record("copy", std::string(lpExistingFileName) + " -> " + lpNewFileName + (err ? " failed" : " ok"));
    if (err) SetLastError(err);
    return err ? FALSE : TRUE;
  };
  if (platform_fault("CopyFileA", file_part(lpExistingFileName))) return result(ERROR_ACCESS_DENIED);
  Resolved src, dst;
  DWORD err = 0;
  if (!resolve(lpExistingFileName, &src, &err)) return result(err);
  if (!src.exists) return result(ERROR_FILE_NOT_FOUND);
  if (src.is_dir) return result(ERROR_ACCESS_DENIED);
  if (!resolve(lpNewFileName, &dst, &err)) return result(err);
  if (dst.name.empty() || (dst.exists && dst.is_dir)) return result(ERROR_ACCESS_DENIED);
  if (dst.names_folder) return result(ERROR_INVALID_NAME);
  if (dst.exists && bFailIfExists) return result(ERROR_FILE_EXISTS);
  if (dst.exists && dst.host == src.host) return result(ERROR_SHARING_VIOLATION);
  if (dst.exists && read_only(dst.host)) return result(ERROR_ACCESS_DENIED);
  // The source is read sharing reading, the copy written sharing nothing.
  std::lock_guard<std::recursive_mutex> g(lock());
  if (share_conflict(src.host, true, false, FILE_SHARE_READ) ||
      (dst.exists && share_conflict(dst.host, false, true, 0)))
    return result(ERROR_SHARING_VIOLATION);
  int in = open(src.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return result(ERROR_ACCESS_DENIED);
  int out = open(dst.host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) {
    close(in);
    return result(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
  }
  char buf[65536];
  bool ok = true;
  for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) {
    if (n < 0) ok = false;
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w <= 0) ok = false;
      else done += w;
    }
  }
  close(in);
  if (close(out) != 0) ok = false;
  // As on Windows, the copy carries the source's read-only attribute.
  if (ok && read_only(src.host)) ok = set_read_only(dst.host, true);
  return result(ok ? 0 : ERROR_GEN_FAILURE);
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName) return fail(ERROR_INVALID_PARAMETER, FALSE);
  Resolved r;
  DWORD err = 0;
  if (!resolve(lpFileName, &r, &err)) return fail(err, FALSE);
  if (!r.exists) return fail(ERROR_FILE_NOT_FOUND, FALSE);
  if (r.is_dir || read_only(r.host)) return fail(ERROR_ACCESS_DENIED, FALSE);
  std::lock_guard<std::recursive_mutex> g(lock());
  if (share_conflict(r.host, false, false, 0, true)) return fail(ERROR_SHARING_VIOLATION, FALSE);
  if (unlink(r.host.c_str()) != 0) return fail(ERROR_ACCESS_DENIED, FALSE);
  hostwin::sim::record("delete", lpFileName);
  return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName) return fail(ERROR_INVALID_PARAMETER, FALSE);
  Resolved r;
  DWORD err = 0;
  if (!resolve(lpPathName, &r, &err)) return fail(err, FALSE);
  // An existing file blocks the name just as an existing folder does.
  if (r.exists) return fail(ERROR_ALREADY_EXISTS, FALSE);
  if (mkdir(r.host.c_str(), 0755) != 0) return fail(ERROR_ACCESS_DENIED, FALSE);
  return TRUE;
}

}  // extern "C"

namespace hostwin::machine {

// Closes the host descriptors before dropping the table; find objects hold only memory. The handle
// counter keeps running, so handles from before the reset stay invalid.
void reset_handles() {
  std::lock_guard<std::recursive_mutex> g(lock());
  for (auto &kv : handles().table)
    if (FileObject *f = std::get_if<FileObject>(&kv.second)) close(f->fd);
  handles().table.clear();
}

}  // namespace hostwin::machine

namespace hostwin::sim {

size_t open_file_handle_count() {
  std::lock_guard<std::recursive_mutex> g(machine::lock());
  return handles().table.size();
}

}  // namespace hostwin::sim
