// Module.cpp : the DLL's entry points, its module state and its object map.
#include <windows.h>
#include <atlbase.h>
#include <atlcom.h>
#include <initguid.h>

#include "Collaboration.h"
#include "Collaborator.h"

static _ATL_MODULE _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Collaborator, CCollaborator)
END_OBJECT_MAP()

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    _Module.cbSize = sizeof(_ATL_MODULE);
    _Module.dwAtlBuildVer = _ATL_VER;
    _Module.pguidVer = &GUID_ATLVer30;
    AtlModuleInit(&_Module, ObjectMap, hInstance);
    DisableThreadLibraryCalls(hInstance);
  } else if (dwReason == DLL_PROCESS_DETACH) {
    AtlModuleTerm(&_Module);
  }
  return TRUE;
}

// Other threads change the count with interlocked operations, so it is read the same way.
STDAPI DllCanUnloadNow() { return InterlockedCompareExchange(&_Module.m_nLockCnt, 0, 0) == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv) {
  return AtlModuleGetClassObject(&_Module, rclsid, riid, ppv);
}

STDAPI DllRegisterServer() { return AtlModuleRegisterServer(&_Module, TRUE, nullptr); }

STDAPI DllUnregisterServer() { return AtlModuleUnregisterServerEx(&_Module, TRUE, nullptr); }
