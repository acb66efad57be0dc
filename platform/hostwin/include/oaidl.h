// Host build: the part of ITypeLib that type-library registration uses.
//
// The host reads no binary type library: a type library's "file" is the IDL source it is compiled
// from, whose library attributes (uuid, version, lcid, helpstring) LoadTypeLib reads.
#pragma once
#include <unknwn.h>

typedef enum tagSYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 } SYSKIND;

typedef struct tagTLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
} TLIBATTR, *LPTLIBATTR;

DEFINE_GUID(IID_ITypeLib, 0x00020402, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Host subset: only these members exist, so nothing can call a member the host does not model.
MIDL_INTERFACE("00020402-0000-0000-C000-000000000046")
ITypeLib : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR **ppTLibAttr) = 0;
  // index -1 names the library itself; the host has no type infos behind other indices.
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR *pBstrName, BSTR *pBstrDocString,
                                                     DWORD *pdwHelpContext, BSTR *pBstrHelpFile) = 0;
  virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR *pTLibAttr) = 0;
};
