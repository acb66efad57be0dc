// Module.cpp : the DLL's entry points, its module state and its object map.
#include <windows.h>
#include <atlbase.h>
#include <atlcom.h>
#include <initguid.h>

#include "Collaboration.h"
#include "Collaborator.h"

// Forwards the DLL's entry points to ATL around one shared _Module: only DllMain passes the object
// map, so the exports, which pass just _Module, rely on its having run first.
static _ATL_MODULE _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Collaborator, CCollaborator)
END_OBJECT_MAP()

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/) {
  return AtlDllMain(&_Module, ObjectMap, hInstance, dwReason);
}

STDAPI DllCanUnloadNow() { return AtlDllCanUnloadNow(&_Module); }

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv) {
  return AtlModuleGetClassObject(&_Module, rclsid, riid, ppv);
}

// TRUE includes the type library; the null CLSID selects every object map entry, not one class.
STDAPI DllRegisterServer() { return AtlModuleRegisterServer(&_Module, TRUE, nullptr); }

STDAPI DllUnregisterServer() { return AtlModuleUnregisterServerEx(&_Module, TRUE, nullptr); }
