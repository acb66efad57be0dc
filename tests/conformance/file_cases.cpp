// kernel32 folders, paths, 8.3 names, directory search, attributes, files, share modes and
// read-only files; imagehlp's tree search.
#include "conform.h"

#include <imagehlp.h>

namespace conform {
namespace {

HANDLE open_file(const std::string &path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so a bare name comes back
// whole. "C:\SN\A.TXT" gives "A.TXT"; a path that ends in a backslash gives an empty string.
std::string last_component(const std::string &p) { return p.substr(p.find_last_of('\\') + 1); }

// The size checks reuse a length measured with a full-size buffer. On success these calls return
// the length without the terminator, on a short buffer the size with it, so the two answers for
// one path differ by one.
void folders() {
  char buf[MAX_PATH];
  covers("GetWindowsDirectoryA");
  UINT n = GetWindowsDirectoryA(buf, sizeof buf);
  // n > 3 rules out a bare root such as "C:\" and stands before buf[n - 1], which would index in
  // front of the buffer if n were 0.
  ok(n == std::strlen(buf) && n > 3 && buf[1] == ':' && buf[n - 1] != '\\', "the folder without a backslash: %s", buf);
  UINT exact = n;
  char small[4] = "zz";
  n = GetWindowsDirectoryA(small, exact);
  ok(n == exact + 1, "a buffer of the length only: the size with the terminator (%u)", n);
  // For "C:\WINDOWS", 10 characters long, a size of 10 leaves no room for the terminator and gives
  // 11; a size of 11 succeeds and gives 10.
  n = GetWindowsDirectoryA(buf, exact + 1);
  ok(n == exact, "a buffer of length + 1 is enough (%u)", n);
  std::string win(buf);
  covers("GetSystemDirectoryA");
  n = GetSystemDirectoryA(buf, sizeof buf);
  // Compares just the first win.size() characters, so the check holds for SYSTEM and for system32;
  // the name itself is checked separately below.
  ok(n == std::strlen(buf) && lstrcmpiA(std::string(buf, win.size()).c_str(), win.c_str()) == 0,
     "below the Windows folder: %s", buf);
  todo_wine("Wine's system folder is system32") {
    ok(lstrcmpiA(buf, (win + "\\SYSTEM").c_str()) == 0, "Windows Me's system folder is SYSTEM: %s", buf);
  }
  covers("GetCurrentDirectoryA");
  n = GetCurrentDirectoryA(sizeof buf, buf);
  ok(n == std::strlen(buf) && ends_with_nocase(buf, "\\CONFORM"), "the program's folder: %s", buf);
  exact = n;
  n = GetCurrentDirectoryA(exact, small);
  ok(n == exact + 1, "a buffer of the length only: the size needed (%u)", n);
  // A copy, because buf is overwritten below and the last step has to return to this folder.
  const std::string here(buf);
  covers("SetCurrentDirectoryA");
  const std::string cd = work("CD"), none = work("none");
  CreateDirectoryA(cd.c_str(), nullptr);
  write_file(cd + "\\file.txt", "f");
  // The folder is made as CD and entered as cd, so the result is compared without case; either
  // spelling may come back.
  ok(SetCurrentDirectoryA(work("cd").c_str()) && GetCurrentDirectoryA(sizeof buf, buf) &&
         lstrcmpiA(buf, cd.c_str()) == 0,
     "moves to a folder: %s", buf);
  // file.txt was written by its full path, so finding it by its bare name shows that the current
  // folder resolves it.
  ok(GetFileAttributesA("file.txt") != INVALID_FILE_ATTRIBUTES, "relative names start there");
  // Cleared so that a 2 left by an earlier call cannot satisfy the check.
  SetLastError(0);
  ok(!SetCurrentDirectoryA(none.c_str()) && GetLastError() == ERROR_FILE_NOT_FOUND,
     "a missing folder: 2 (%lu)", static_cast<unsigned long>(GetLastError()));
  // The name is relative, so this also relies on the failed move above having left the current
  // folder at CD.
  ok(!SetCurrentDirectoryA("file.txt") && GetLastError() == ERROR_DIRECTORY, "a file: 267 (%lu)",
     static_cast<unsigned long>(GetLastError()));
  // The current folder belongs to the whole process; left at CD, it would change what relative
  // names mean in the groups that follow.
  ok(SetCurrentDirectoryA(here.c_str()), "back to the program's folder");
}

// GetFullPathNameA works on the text of a name and the current folder and does not look for the
// file, so none of these names is created first. The expected paths are built from the folder read
// at the start, wherever the program lies.
void full_paths() {
  covers("GetFullPathNameA");
  char cur[MAX_PATH], buf[MAX_PATH];
  GetCurrentDirectoryA(sizeof cur, cur);
  const std::string here(cur);
  char *part = nullptr;
  DWORD n = GetFullPathNameA("a.txt", sizeof buf, buf, &part);
  // The 6 is the backslash plus the five characters of "a.txt"; the terminator is not counted.
  ok(n == here.size() + 6 && std::string(buf) == here + "\\a.txt", "relative to the current folder: %s", buf);
  // part points into buf, so it is good until the next call that writes there.
  ok(part && std::strcmp(part, "a.txt") == 0, "the file part points at the name");
  // The ".." takes back x and the "." adds nothing, which leaves b.txt directly below the current
  // folder.
  n = GetFullPathNameA("x\\..\\.\\b.txt", sizeof buf, buf, &part);
  ok(std::string(buf) == here + "\\b.txt", "'.' and '..' resolved: %s", buf);
  // A drive without a backslash means that drive's current folder, not its root. The expected
  // value therefore holds when the program runs from drive C:.
  n = GetFullPathNameA("C:", sizeof buf, buf, &part);
  todo_wine("Wine adds a backslash to the drive's current folder") {
    ok(lstrcmpiA(buf, here.c_str()) == 0, "\"C:\" is drive C:'s current folder: %s", buf);
  }
  n = GetFullPathNameA("c:\\conform\\", sizeof buf, buf, &part);
  ok(std::strcmp(buf, "c:\\conform\\") == 0, "the drive letter and the trailing backslash as written: %s", buf);
  ok(part == nullptr, "no file part for a folder");
  // The first ".." removes a, and the second finds nothing left to remove.
  n = GetFullPathNameA("C:\\a\\..\\..", sizeof buf, buf, &part);
  ok(std::strcmp(buf, "C:\\") == 0, "'..' stops at the root: %s", buf);
  // With "C:\CONFORM" as the current folder, want has 14 characters: a size of 14 gives 15 and a
  // size of 15 gives 14.
  const std::string want = here + "\\abc";
  n = GetFullPathNameA("abc", static_cast<DWORD>(want.size()), buf, &part);
  ok(n == want.size() + 1, "a buffer of the length only: the size needed (%lu)", static_cast<unsigned long>(n));
  n = GetFullPathNameA("abc", static_cast<DWORD>(want.size() + 1), buf, &part);
  ok(n == want.size() && want == buf, "a buffer of length + 1 is enough (%lu)", static_cast<unsigned long>(n));
}

// B is written before A on purpose: ~1 and ~2 go by order of creation, and alphabetical order
// would give the opposite result. The searches further down count the files in SN, so a file added
// here changes the expected totals.
void short_names() {
  covers("GetShortPathNameA");
  CreateDirectoryA(work("SN").c_str(), nullptr);
  write_file(work("SN\\Long File Name B.txt"), "b");
  write_file(work("SN\\Long File Name A.txt"), "a");
  // A hex escape takes in the hex digits that follow it. The space here, and the L in the expected
  // short name below, end it after E9 and C9.
  write_file(work("SN\\caf\xE9 long name.txt"), "c");
  write_file(work("SN\\readme.txt"), "r");
  char buf[MAX_PATH];
  DWORD n = GetShortPathNameA(work("SN\\Long File Name B.txt").c_str(), buf, sizeof buf);
  ok(n == std::strlen(buf) && n > 0, "gives a path (%lu)", static_cast<unsigned long>(n));
  // Keeps the short path of B while buf is reused; the size needed, the alternate name and the
  // search by short name are checked against it.
  const std::string b = buf;
  ok(GetFileAttributesA(b.c_str()) != INVALID_FILE_ATTRIBUTES, "the short path names the file: %s", b.c_str());
  todo_wine("Wine derives short names by a hash of its own") {
    // The spaces are dropped, the letters put in upper case and the first six kept, LONGFI; then
    // come ~1 and the extension.
    ok(last_component(b) == "LONGFI~1.TXT", "~1 goes to the name created first: %s", b.c_str());
    GetShortPathNameA(work("SN\\Long File Name A.txt").c_str(), buf, sizeof buf);
    ok(last_component(buf) == "LONGFI~2.TXT", "~2 to the second: %s", buf);
    GetShortPathNameA(work("SN\\caf\xE9 long name.txt").c_str(), buf, sizeof buf);
    // The same steps keep the first six letters of "CAF\xC9LONGNAME", which are "CAF\xC9LO". The
    // base differs from LONGFI, so the numbering starts at ~1 again.
    ok(last_component(buf) == "CAF\xC9LO~1.TXT", "cp1252 letters upper case: %s", buf);
  }
  n = GetShortPathNameA(work("SN\\readme.txt").c_str(), buf, sizeof buf);
  ok(last_component(buf) == "readme.txt", "an 8.3 name is kept as written: %s", buf);
  n = GetShortPathNameA(work("SN\\nothere.txt").c_str(), buf, sizeof buf);
  ok(n == 0 && GetLastError() == ERROR_FILE_NOT_FOUND, "a missing file fails with 2 (%lu)", static_cast<unsigned long>(GetLastError()));
  // buf is large enough, but the size passed says 4, and the call goes by that. The answer counts
  // the terminator, hence b.size() + 1.
  n = GetShortPathNameA(work("SN\\Long File Name B.txt").c_str(), buf, 4);
  ok(n == b.size() + 1, "a buffer too small: the size needed (%lu)", static_cast<unsigned long>(n));

  covers("FindFirstFileA");
  WIN32_FIND_DATAA fd;
  // A search without wildcards returns the one matching entry, which is a way to get the spelling
  // stored on disk.
  HANDLE h = FindFirstFileA(work("SN\\long file name b.TXT").c_str(), &fd);
  ok(h != INVALID_HANDLE_VALUE && std::strcmp(fd.cFileName, "Long File Name B.txt") == 0,
     "a name in another case finds the file, in its own spelling: %s", fd.cFileName);
  ok(std::strcmp(fd.cAlternateFileName, last_component(b).c_str()) == 0, "with its short name: %s",
     fd.cAlternateFileName);
  // The size is the single byte "b" written above, so the low half of the size is enough.
  ok(fd.nFileSizeLow == 1 && !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY), "its size and attributes");
  covers("FindClose");
  ok(FindClose(h), "closes the search");
  // An empty alternate name means that cFileName is already the short name, so a caller who needs
  // one has to fall back on it.
  h = FindFirstFileA(work("SN\\readme.txt").c_str(), &fd);
  ok(h != INVALID_HANDLE_VALUE && fd.cAlternateFileName[0] == 0, "an 8.3 name has no alternate name: %s",
     fd.cAlternateFileName);
  FindClose(h);
  h = FindFirstFileA(b.c_str(), &fd);
  ok(h != INVALID_HANDLE_VALUE && std::strcmp(fd.cFileName, "Long File Name B.txt") == 0, "found by its short name");
  FindClose(h);
  SetLastError(0);
  h = FindFirstFileA(work("SN\\*.none").c_str(), &fd);
  ok(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND, "no match: 2 (%lu)", static_cast<unsigned long>(GetLastError()));
  // Here the folder itself is missing, which gives 3; in the search above the folder was there and
  // just had no match, which gives 2.
  h = FindFirstFileA(work("nofolder\\*.*").c_str(), &fd);
  ok(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND, "a missing folder: 3 (%lu)", static_cast<unsigned long>(GetLastError()));

  covers("FindNextFileA");
  int files = 0, dots = 0;
  h = FindFirstFileA(work("SN\\*.*").c_str(), &fd);
  // The first entry comes from FindFirstFileA, so the body runs before FindNextFileA is asked for
  // more. If the search could not start, more is FALSE and the body is skipped.
  for (BOOL more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileA(h, &fd)) {
    // A leading dot is enough to tell "." and ".." from the files, because no file written to SN
    // starts with one.
    if (fd.cFileName[0] == '.') ++dots;
    else ++files;
  }
  // Stands directly after the loop because the code comes from the FindNextFileA call that ended
  // it, and later calls may replace it.
  ok(GetLastError() == ERROR_NO_MORE_FILES, "the end: 18 (%lu)", static_cast<unsigned long>(GetLastError()));
  ok(files == 4 && dots == 2, "\"*.*\" lists the four files, \".\" and \"..\" (%d, %d)", files, dots);
  FindClose(h);
  // Written after the count of four, so the next search has five files to find.
  write_file(work("SN\\noext"), "n");
  files = 0;
  // Read literally the pattern asks for two dots, and noext has none, so a plain wildcard match
  // would miss it.
  h = FindFirstFileA(work("SN\\*.*.*").c_str(), &fd);
  for (BOOL more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileA(h, &fd))
    if (fd.cFileName[0] != '.') ++files;
  FindClose(h);
  ok(files == 5, "\"*.*.*\" matches every name, one without a dot too (%d)", files);
  ok(!FindNextFileA(INVALID_HANDLE_VALUE, &fd) && GetLastError() == ERROR_INVALID_HANDLE, "a bad handle: 6 (%lu)",
     static_cast<unsigned long>(GetLastError()));
}

// The error tells how far a path got: 2 when the last part is missing, 3 when a folder on the way
// is, 123 when a character is not allowed.
void attributes_and_names() {
  covers("GetFileAttributesA");
  write_file(work("attr.txt"), "x");
  DWORD a = GetFileAttributesA(work("attr.txt").c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set and would pass a test for any single bit, so it is
  // ruled out first. The bits are tested one by one because others may be set as well.
  ok(a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_ARCHIVE) && !(a & FILE_ATTRIBUTE_READONLY),
     "a new file: archive (0x%lx)", static_cast<unsigned long>(a));
  a = GetFileAttributesA(work("").c_str());
  ok(a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY), "a folder with a trailing backslash (0x%lx)", static_cast<unsigned long>(a));
  SetLastError(0);
  a = GetFileAttributesA(work("none.txt").c_str());
  ok(a == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND, "a missing file: 2 (%lu)",
     static_cast<unsigned long>(GetLastError()));
  a = GetFileAttributesA(work("nofolder\\none.txt").c_str());
  ok(a == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_PATH_NOT_FOUND, "a missing folder: 3 (%lu)",
     static_cast<unsigned long>(GetLastError()));
  a = GetFileAttributesA(work("a<b").c_str());
  ok(a == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_INVALID_NAME, "'<' in a name: 123 (%lu)", static_cast<unsigned long>(GetLastError()));
  a = GetFileAttributesA(work("ATTR.TXT").c_str());
  ok(a != INVALID_FILE_ATTRIBUTES, "names compare without case");

  covers("CreateDirectoryA");
  ok(CreateDirectoryA(work("D1").c_str(), nullptr), "creates a folder");
  ok(!CreateDirectoryA(work("d1").c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS,
     "again, in another case: 183 (%lu)", static_cast<unsigned long>(GetLastError()));
  ok(!CreateDirectoryA(work("nofolder\\D2").c_str(), nullptr) && GetLastError() == ERROR_PATH_NOT_FOUND,
     "in a missing folder: 3 (%lu)", static_cast<unsigned long>(GetLastError()));
}

// Takes data.bin through the ways to open it: CREATE_NEW makes it and then refuses it, OPEN_ALWAYS
// opens it, CREATE_ALWAYS empties it. The size, read and seek checks count on the ten bytes
// written first.
void files() {
  const std::string f = work("data.bin");
  covers("CreateFileA");
  HANDLE h = open_file(f, GENERIC_WRITE, 0, CREATE_NEW);
  ok(h != INVALID_HANDLE_VALUE && GetLastError() == 0, "CREATE_NEW makes a file (%lu)", static_cast<unsigned long>(GetLastError()));
  covers("WriteFile");
  DWORD n = 0;
  ok(WriteFile(h, "0123456789", 10, &n, nullptr) && n == 10, "writes 10 bytes");
  ok(!ReadFile(h, &n, 1, &n, nullptr) && GetLastError() == ERROR_ACCESS_DENIED, "no reading on a write handle: 5 (%lu)",
     static_cast<unsigned long>(GetLastError()));
  covers("CloseHandle");
  ok(CloseHandle(h), "closes it");
  // Nothing is opened between the two closes. Windows may give a freed handle value out again, and
  // the second close would then hit another object.
  ok(!CloseHandle(h) && GetLastError() == ERROR_INVALID_HANDLE, "a closed handle: 6 (%lu)", static_cast<unsigned long>(GetLastError()));
  h = open_file(f, GENERIC_WRITE, 0, CREATE_NEW);
  ok(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS, "CREATE_NEW of a file that is there: 80 (%lu)",
     static_cast<unsigned long>(GetLastError()));
  h = open_file(work("none.bin"), GENERIC_READ, 0);
  ok(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND, "OPEN_EXISTING of a missing file: 2 (%lu)",
     static_cast<unsigned long>(GetLastError()));
  h = open_file(work("nofolder\\x.bin"), GENERIC_WRITE, 0, CREATE_ALWAYS);
  ok(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND, "in a missing folder: 3 (%lu)",
     static_cast<unsigned long>(GetLastError()));
  // Opening a folder needs a flag of its own, FILE_FLAG_BACKUP_SEMANTICS, which open_file does not
  // pass.
  h = open_file(work("D1"), GENERIC_READ, 0);
  ok(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED, "a folder: 5 (%lu)", static_cast<unsigned long>(GetLastError()));
  // The open succeeds and still sets the last error: 183 says that the file was there before. The
  // handle has to be tested first, since the code alone does not mean failure.
  h = open_file(f, GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS);
  ok(h != INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS, "OPEN_ALWAYS of a file that is there: 183 (%lu)",
     static_cast<unsigned long>(GetLastError()));
  covers("GetFileSize");
  // Starts at 7 so that the check can see the call store a 0 in it.
  DWORD high = 7;
  ok(GetFileSize(h, &high) == 10 && high == 0, "its size");
  covers("ReadFile");
  char buf[16] = {0};
  ok(ReadFile(h, buf, 4, &n, nullptr) && n == 4 && std::memcmp(buf, "0123", 4) == 0, "reads from the start");
  covers("SetFilePointer");
  // One byte back from the end of ten is offset 9, so the next read asks for 4 bytes and gets one,
  // the '9'.
  ok(SetFilePointer(h, -1, nullptr, FILE_END) == 9, "FILE_END - 1");
  ok(ReadFile(h, buf, 4, &n, nullptr) && n == 1 && buf[0] == '9', "reads what is left");
  // Reading at the end is no error; a read loop has to stop on a count of 0, not on FALSE.
  ok(ReadFile(h, buf, 4, &n, nullptr) && n == 0, "at the end: TRUE with 0 bytes");
  ok(SetFilePointer(h, 2, nullptr, FILE_BEGIN) == 2 && SetFilePointer(h, 3, nullptr, FILE_CURRENT) == 5,
     "FILE_BEGIN and FILE_CURRENT");
  // The position is 5 here, so -20 would lead to -15. INVALID_SET_FILE_POINTER can also be the low
  // half of a real position in a very large file, which is why the last error is tested with it.
  ok(SetFilePointer(h, -20, nullptr, FILE_CURRENT) == INVALID_SET_FILE_POINTER && GetLastError() == ERROR_NEGATIVE_SEEK,
     "before the start: 131 (%lu)", static_cast<unsigned long>(GetLastError()));
  ok(!WriteFile(h, "x", 1, &n, nullptr) && GetLastError() == ERROR_ACCESS_DENIED, "no writing on a read handle: 5 (%lu)",
     static_cast<unsigned long>(GetLastError()));
  CloseHandle(h);
  h = open_file(f, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ok(h != INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS && GetFileSize(h, nullptr) == 0,
     "CREATE_ALWAYS empties a file that is there (183)");
  CloseHandle(h);
  ok(GetFileSize(INVALID_HANDLE_VALUE, nullptr) == INVALID_FILE_SIZE && GetLastError() == ERROR_INVALID_HANDLE,
     "GetFileSize of a bad handle: 6");
}

// Sharing is checked both ways: a new open must ask for access that the open handles share, and
// must itself share the access they hold. In the first pair b offers sharing, but a shares
// nothing, so b is refused.
void share_modes_and_copies() {
  const std::string f = work("shared.txt"), src = work("source.txt");
  write_file(f, "shared");
  write_file(src, "source");
  covers("CreateFileA");
  HANDLE a = open_file(f, GENERIC_READ, 0);
  HANDLE b = open_file(f, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ok(a != INVALID_HANDLE_VALUE && b == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION,
     "a second open of a file opened with share mode 0: 32 (%lu)", static_cast<unsigned long>(GetLastError()));
  covers("CopyFileA");
  ok(!CopyFileA(src.c_str(), f.c_str(), FALSE) && GetLastError() == ERROR_SHARING_VIOLATION,
     "onto a file that is open: 32 (%lu)", static_cast<unsigned long>(GetLastError()));
  covers("DeleteFileA");
  ok(!DeleteFileA(f.c_str()) && GetLastError() == ERROR_SHARING_VIOLATION, "a file that is open: 32 (%lu)",
     static_cast<unsigned long>(GetLastError()));
  // The exclusive handle has to go before the two shared opens below can succeed; b was refused
  // and has nothing to close.
  CloseHandle(a);
  a = open_file(f, GENERIC_READ, FILE_SHARE_READ);
  b = open_file(f, GENERIC_READ, FILE_SHARE_READ);
  ok(a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE, "two readers that share reading");
  // c shares reading, as a and b need, but asks for writing, which neither of them shares.
  HANDLE c = open_file(f, GENERIC_WRITE, FILE_SHARE_READ);
  ok(c == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION,
     "a writer while the readers do not share writing: 32 (%lu)", static_cast<unsigned long>(GetLastError()));
  // The copy needs just read access to its source, which both open handles share.
  ok(CopyFileA(f.c_str(), work("copy.txt").c_str(), FALSE), "a file open for shared reading can be copied from");
  // Both readers have to go: either one left open would still refuse the write access that the
  // next copy needs.
  CloseHandle(a);
  CloseHandle(b);
  // The file held "shared" before, so reading "source" shows that its content was replaced.
  ok(CopyFileA(src.c_str(), f.c_str(), FALSE) && read_file(f) == "source", "once closed, the copy goes through");
  ok(!CopyFileA(src.c_str(), f.c_str(), TRUE) && GetLastError() == ERROR_FILE_EXISTS,
     "bFailIfExists onto a file that is there: 80 (%lu)", static_cast<unsigned long>(GetLastError()));
  ok(!CopyFileA(work("none.txt").c_str(), f.c_str(), FALSE) && GetLastError() == ERROR_FILE_NOT_FOUND,
     "a missing source: 2 (%lu)", static_cast<unsigned long>(GetLastError()));
  ok(!CopyFileA(src.c_str(), work("nofolder\\x.txt").c_str(), FALSE) && GetLastError() == ERROR_PATH_NOT_FOUND,
     "into a missing folder: 3 (%lu)", static_cast<unsigned long>(GetLastError()));
  ok(DeleteFileA(f.c_str()), "deletes a closed file");
  ok(!DeleteFileA(f.c_str()) && GetLastError() == ERROR_FILE_NOT_FOUND, "a missing file: 2 (%lu)", static_cast<unsigned long>(GetLastError()));
}

// Wine run as root writes read-only files anyway: the Wine side runs as an ordinary user.
void read_only_files() {
  const std::string f = work("ro.txt"), src = work("source.txt");
  write_file(f, "keep");
  covers("SetFileAttributesA");
  // Set after the content is written, since a read-only file refuses to be opened for writing.
  ok(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_READONLY), "makes a file read-only");
  ok(GetFileAttributesA(f.c_str()) & FILE_ATTRIBUTE_READONLY, "and it reads back so");
  HANDLE h = open_file(f, GENERIC_WRITE, 0);
  ok(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED, "open for writing: 5 (%lu)", static_cast<unsigned long>(GetLastError()));
  h = open_file(f, GENERIC_READ, FILE_SHARE_READ);
  ok(h != INVALID_HANDLE_VALUE, "open for reading");
  // Closed before the copy and the delete, which could otherwise fail with 32 for the open handle
  // instead of 5 for the attribute.
  CloseHandle(h);
  ok(!CopyFileA(src.c_str(), f.c_str(), FALSE) && GetLastError() == ERROR_ACCESS_DENIED, "copy onto it: 5 (%lu)",
     static_cast<unsigned long>(GetLastError()));
  ok(!DeleteFileA(f.c_str()) && GetLastError() == ERROR_ACCESS_DENIED, "delete it: 5 (%lu)", static_cast<unsigned long>(GetLastError()));
  ok(read_file(f) == "keep", "its content is kept");
  const std::string copy = work("ro-copy.txt");
  ok(CopyFileA(f.c_str(), copy.c_str(), FALSE) && (GetFileAttributesA(copy.c_str()) & FILE_ATTRIBUTE_READONLY),
     "a copy carries the read-only attribute");
  // The && keeps the order: the attribute is cleared first, and the delete is tried if that
  // worked.
  ok(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL) && DeleteFileA(f.c_str()), "cleared, it can be deleted");
  // The copy took over the attribute and could not be overwritten or deleted while it is set.
  SetFileAttributesA(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
  ok(!SetFileAttributesA(work("none.txt").c_str(), FILE_ATTRIBUTE_NORMAL) && GetLastError() == ERROR_FILE_NOT_FOUND,
     "of a missing file: 2 (%lu)", static_cast<unsigned long>(GetLastError()));
}

void tree_search() {
  covers("SearchTreeForFile");
  CreateDirectoryA(work("TREE").c_str(), nullptr);
  CreateDirectoryA(work("TREE\\Sub Folder").c_str(), nullptr);
  write_file(work("TREE\\Sub Folder\\Target.dat"), "t");
  // SearchTreeForFile is given no size for out, so the buffer has to hold MAX_PATH characters.
  char out[MAX_PATH] = "", root[MAX_PATH], target[] = "target.DAT", absent[] = "absent.dat";
  std::strcpy(root, work("TREE").c_str());
  // The target lies one folder below the root and is asked for in another case. The comparison is
  // exact, so the path must come back in the spelling on disk.
  ok(SearchTreeForFile(root, target, out) &&
         std::string(out) == work("TREE\\Sub Folder\\Target.dat"),
     "finds a file below the root, in its own spelling: %s", out);
  ok(!SearchTreeForFile(root, absent, out), "an absent file: FALSE");
}

}  // namespace

void file_cases() {
  folders();
  full_paths();
  short_names();
  attributes_and_names();
  files();
  share_modes_and_copies();
  read_only_files();
  tree_search();
}

}  // namespace conform
