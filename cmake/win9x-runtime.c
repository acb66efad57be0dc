/* Windows 9x/Me keep the Unicode kernel32 entry points only as stubs that fail, yet the
 * static GNU runtime calls four of them: libgcc's thread primitives (CreateSemaphoreW, used
 * by the unwinder's object registry and emulated TLS) and the msvcrt compatibility objects
 * (GetModuleHandleW, LoadLibraryW, IsDBCSLeadByteEx). Defining their import slots here makes
 * every such call land in an ANSI or code-page based equivalent, so the binaries import only
 * what Windows Me really implements. Linked as objects ahead of the libraries, these
 * definitions win over the import library's. */
#include <windows.h>

#define PW_NAME_MAX 260

/* Narrows a module or object name; NULL stays NULL, a name too long to narrow fails. */
static BOOL pw_narrow(LPCWSTR wide, char *buf, const char **out)
{
    if (wide == NULL) {
        *out = NULL;
        return TRUE;
    }
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, buf, PW_NAME_MAX, NULL, NULL) == 0) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    *out = buf;
    return TRUE;
}

static HANDLE WINAPI pw_CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initial, LONG maximum,
                                         LPCWSTR name)
{
    char buf[PW_NAME_MAX];
    const char *narrow;
    if (!pw_narrow(name, buf, &narrow))
        return NULL;
    return CreateSemaphoreA(sa, initial, maximum, narrow);
}

static HMODULE WINAPI pw_GetModuleHandleW(LPCWSTR name)
{
    char buf[PW_NAME_MAX];
    const char *narrow;
    if (!pw_narrow(name, buf, &narrow))
        return NULL;
    return GetModuleHandleA(narrow);
}

static HMODULE WINAPI pw_LoadLibraryW(LPCWSTR name)
{
    char buf[PW_NAME_MAX];
    const char *narrow;
    if (name == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    if (!pw_narrow(name, buf, &narrow))
        return NULL;
    return LoadLibraryA(narrow);
}

/* The lead-byte ranges of a code page, as GetCPInfo reports them on every Windows version. */
static BOOL WINAPI pw_IsDBCSLeadByteEx(UINT codePage, BYTE testChar)
{
    CPINFO info;
    int i;
    if (!GetCPInfo(codePage, &info))
        return FALSE;
    for (i = 0; i + 1 < MAX_LEADBYTES && (info.LeadByte[i] != 0 || info.LeadByte[i + 1] != 0); i += 2) {
        if (testChar >= info.LeadByte[i] && testChar <= info.LeadByte[i + 1])
            return TRUE;
    }
    return FALSE;
}

/* The import slots the runtime's objects call through (i686 stdcall decoration). */
typedef void (*pw_slot)(void);
pw_slot pw_imp_CreateSemaphoreW __asm__("__imp__CreateSemaphoreW@16") = (pw_slot)pw_CreateSemaphoreW;
pw_slot pw_imp_GetModuleHandleW __asm__("__imp__GetModuleHandleW@4") = (pw_slot)pw_GetModuleHandleW;
pw_slot pw_imp_LoadLibraryW __asm__("__imp__LoadLibraryW@4") = (pw_slot)pw_LoadLibraryW;
pw_slot pw_imp_IsDBCSLeadByteEx __asm__("__imp__IsDBCSLeadByteEx@8") = (pw_slot)pw_IsDBCSLeadByteEx;
