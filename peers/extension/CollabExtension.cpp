// CollabExtension.cpp : the extension object and its module frame.
#include <windows.h>
#include <atlbase.h>
#include <atlcom.h>
#include <initguid.h>

#include "Collaboration.h"
#include "CollabExtension.h"

#ifndef _WIN32
#include <CollabExtensionHost.h>
#endif

LONG CCollabExtension::s_nAttached = 0;

STDMETHODIMP CCollabExtension::AttachCollaborator(REFIID riid, IUnknown *pCollaborator) {
  if (pCollaborator == nullptr) return E_POINTER;
  if (!IsEqualIID(riid, IID_ICollaborator)) return E_NOINTERFACE;
  CComQIPtr<ICollaborator, &IID_ICollaborator> pBroker(pCollaborator);
  if (!pBroker) return E_NOINTERFACE;
  InterlockedIncrement(&s_nAttached);
  return S_OK;
}

static _ATL_MODULE _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_CollabExtension, CCollabExtension)
END_OBJECT_MAP()

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/) {
  return AtlDllMain(&_Module, ObjectMap, hInstance, dwReason);
}

STDAPI DllCanUnloadNow() { return AtlDllCanUnloadNow(&_Module); }

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv) {
  return AtlModuleGetClassObject(&_Module, rclsid, riid, ppv);
}

STDAPI DllRegisterServer() { return AtlModuleRegisterServer(&_Module, FALSE, nullptr); }

STDAPI DllUnregisterServer() { return AtlModuleUnregisterServerEx(&_Module, FALSE, nullptr); }

#ifndef _WIN32
static DWORD s_registration = 0;

extern "C" HRESULT CollabExtensionRegisterClass() {
  IUnknown *classObject = nullptr;
  HRESULT hr = DllGetClassObject(CLSID_CollabExtension, IID_IUnknown, reinterpret_cast<void **>(&classObject));
  if (FAILED(hr)) return hr;
  hr = CoRegisterClassObject(CLSID_CollabExtension, classObject, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                             &s_registration);
  classObject->Release();
  return hr;
}

extern "C" void CollabExtensionUnregisterClass() {
  if (s_registration) CoRevokeClassObject(s_registration);
  s_registration = 0;
}

extern "C" LONG CollabExtensionAttachCount() { return InterlockedCompareExchange(&CCollabExtension::s_nAttached, 0, 0); }
#endif
