// Host build: the oleaut32 subset: BSTR allocation and type-library registration.
#pragma once
#include <oaidl.h>
#include <wtypes.h>

#define DISP_E_EXCEPTION _HRESULT_TYPEDEF_(0x80020009L)
#define TYPE_E_INVDATAREAD _HRESULT_TYPEDEF_(0x80028018L)
#define TYPE_E_CANTLOADLIBRARY _HRESULT_TYPEDEF_(0x80029C4AL)

typedef enum tagREGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER = 1, REGKIND_NONE = 2 } REGKIND;

extern "C" {
// A BSTR points just past a 4-byte byte count and is followed by a terminating zero.
BSTR STDAPICALLTYPE SysAllocString(const OLECHAR *psz);
BSTR STDAPICALLTYPE SysAllocStringLen(const OLECHAR *strIn, UINT ui);
void STDAPICALLTYPE SysFreeString(BSTR bstrString);
UINT STDAPICALLTYPE SysStringLen(BSTR bstr);
UINT STDAPICALLTYPE SysStringByteLen(BSTR bstr);
// Windows keeps freed strings for reuse unless told not to; leak checks turn that off.
void SetOaNoCache();

HRESULT STDAPICALLTYPE LoadTypeLib(LPCOLESTR szFile, ITypeLib **pptlib);
HRESULT STDAPICALLTYPE LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib **pptlib);
HRESULT STDAPICALLTYPE RegisterTypeLib(ITypeLib *ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
HRESULT STDAPICALLTYPE UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                         SYSKIND syskind);
}
