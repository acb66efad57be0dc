/* Windows 9x/Me keep the Unicode kernel32 entry points only as stubs that fail, yet the
 * static GNU runtime calls four of them: libgcc's thread primitives (CreateSemaphoreW, used
 * by the unwinder's object registry and emulated TLS) and the msvcrt compatibility objects
 * (GetModuleHandleW, LoadLibraryW, IsDBCSLeadByteEx). Defining their import slots here makes
 * every such call land in an ANSI or code-page based equivalent, so the binaries import only
 * what Windows Me really implements. Linked as objects ahead of the libraries, these
 * definitions win over the import library's.
 *
 * The same runtime takes things for the life of the module that it never gives back: the
 * unwinder's and emulated TLS's mutexes (a semaphore each), emulated TLS's index, and the
 * emergency pool for exceptions (about 18 KB of heap). In a program that is harmless; a DLL that
 * a host loads and unloads again and again would leave them behind on every unload (Windows Me
 * has 80 TLS indexes per process). So the semaphores and TLS indexes the module's code takes are
 * noted here (CreateSemaphoreW above; TlsAlloc, TlsFree and CloseHandle through ld --wrap), and
 * pw_runtime_release, called by the DLL's entry point once the C runtime has finished the
 * unload (dll-entry.c), gives back what is still held. */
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

/* What the module's code holds: semaphores (handles) and TLS indexes (index + 1); 0 is a free
 * entry. Entries are taken and given back with interlocked exchanges: threads may race. */
#define PW_HELD_MAX 32
static LONG volatile pw_held_semaphores[PW_HELD_MAX];
static LONG volatile pw_held_tls[PW_HELD_MAX];

static void pw_hold(LONG volatile *table, LONG value)
{
    int i;
    for (i = 0; i < PW_HELD_MAX; i++) {
        if (InterlockedCompareExchange(&table[i], value, 0) == 0)
            return;
    }
    /* A full table leaves the rest to the end of the process, as without this bookkeeping. */
}

static void pw_forget(LONG volatile *table, LONG value)
{
    int i;
    for (i = 0; i < PW_HELD_MAX; i++) {
        if (InterlockedCompareExchange(&table[i], 0, value) == value)
            return;
    }
}

typedef BOOL(WINAPI *pw_close_fn)(HANDLE);
typedef DWORD(WINAPI *pw_tlsalloc_fn)(void);
typedef BOOL(WINAPI *pw_tlsfree_fn)(DWORD);
extern pw_close_fn pw_real_CloseHandle __asm__("___real__imp__CloseHandle@4");
extern pw_tlsalloc_fn pw_real_TlsAlloc __asm__("___real__imp__TlsAlloc@0");
extern pw_tlsfree_fn pw_real_TlsFree __asm__("___real__imp__TlsFree@4");

static BOOL WINAPI pw_CloseHandle(HANDLE handle)
{
    if (handle != NULL)
        pw_forget(pw_held_semaphores, (LONG)(LONG_PTR)handle);
    return pw_real_CloseHandle(handle);
}

static DWORD WINAPI pw_TlsAlloc(void)
{
    DWORD index = pw_real_TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES)
        pw_hold(pw_held_tls, (LONG)index + 1);
    return index;
}

static BOOL WINAPI pw_TlsFree(DWORD index)
{
    pw_forget(pw_held_tls, (LONG)index + 1);
    return pw_real_TlsFree(index);
}

static HANDLE WINAPI pw_CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initial, LONG maximum,
                                         LPCWSTR name)
{
    char buf[PW_NAME_MAX];
    const char *narrow;
    HANDLE handle;
    if (!pw_narrow(name, buf, &narrow))
        return NULL;
    handle = CreateSemaphoreA(sa, initial, maximum, narrow);
    if (handle != NULL)
        pw_hold(pw_held_semaphores, (LONG)(LONG_PTR)handle);
    return handle;
}

/* libstdc++'s release of its emergency exception pool; linked only where the pool is. */
extern void pw_cxx_freeres(void) __asm__("__ZN9__gnu_cxx9__freeresEv") __attribute__((weak));

void pw_runtime_release(void)
{
    int i;
    LONG value;
    if (pw_cxx_freeres)
        pw_cxx_freeres();
    for (i = 0; i < PW_HELD_MAX; i++) {
        value = InterlockedExchange(&pw_held_tls[i], 0);
        if (value != 0)
            pw_real_TlsFree((DWORD)(value - 1));
        value = InterlockedExchange(&pw_held_semaphores[i], 0);
        if (value != 0)
            pw_real_CloseHandle((HANDLE)(LONG_PTR)value);
    }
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
/* The slots that ld --wrap points every call of the module at (Win32Flags.cmake). */
pw_slot pw_wrap_CloseHandle __asm__("___wrap__imp__CloseHandle@4") = (pw_slot)pw_CloseHandle;
pw_slot pw_wrap_TlsAlloc __asm__("___wrap__imp__TlsAlloc@0") = (pw_slot)pw_TlsAlloc;
pw_slot pw_wrap_TlsFree __asm__("___wrap__imp__TlsFree@4") = (pw_slot)pw_TlsFree;
