// Host build: the COM base types (BSTR, class contexts, exported API linkage).
#pragma once
#include <windows.h>

typedef OLECHAR *BSTR;
// A literal of OLECHARs: char16_t here, wchar_t on Windows.
#define OLESTR(str) u##str

#define EXTERN_C extern "C"
// Functions that a module defines with STDAPI (DllGetClassObject and friends) are its exports.
#define STDAPI EXTERN_C DECLSPEC_EXPORT HRESULT STDAPICALLTYPE

typedef enum tagCLSCTX {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
