// Fixtures record what happened to them in a log file beside their own executable, so that a
// test reads it back from the prefix after the run.
#pragma once
#include <windows.h>

#include <cstdio>
#include <string>

namespace fixture {

// The folder of this module (the executable or DLL that contains the caller), with a
// trailing backslash.
inline std::string OwnFolder()
{
    HMODULE self = NULL;
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(reinterpret_cast<const void*>(&OwnFolder), &info, sizeof info) != 0)
        self = static_cast<HMODULE>(info.AllocationBase);
    char path[MAX_PATH] = "";
    const DWORD n = GetModuleFileNameA(self, path, sizeof path);
    std::string folder(path, n);
    const size_t slash = folder.find_last_of('\\');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// Appends one line; a fixture that cannot write its log exits with status 99 so the test
// sees the failure instead of a missing record.
inline void Append(const char* logName, const std::string& line)
{
    const std::string path = OwnFolder() + logName;
    FILE* f = std::fopen(path.c_str(), "ab");
    if (f == NULL)
        ExitProcess(99);
    std::fprintf(f, "%s\r\n", line.c_str());
    std::fclose(f);
}

// The command line after the program's own name (quoted or not), leading blanks removed.
inline std::string Arguments()
{
    const char* p = GetCommandLineA();
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"')
            ++p;
        if (*p == '"')
            ++p;
    } else {
        while (*p != '\0' && *p != ' ' && *p != '\t')
            ++p;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

}  // namespace fixture
