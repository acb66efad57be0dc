/* CallbackStub_c.h: a component's callback in C with every method answered, as CallbackStub.h is
 * for C++. CollabCallbackStubInit fills an ICollaboratorCallbackVtbl: messages are accepted
 * (S_OK), every value method refuses with E_NOTIMPL, and IUnknown is that of a
 * COLLAB_CALLBACK_C object (below). Fill the vtable once, then set the methods you serve:
 *
 *   static ICollaboratorCallbackVtbl vtbl;
 *   CollabCallbackStubInit(&vtbl);
 *   vtbl.CollabReceiveMessage = MyReceiveMessage;
 *   vtbl.CollabGetValue = MyGetValue;
 *
 * Include it after windows.h and Collaboration.h; its functions are static, one copy per source
 * file that includes it. */
#ifndef COLLAB_CALLBACK_STUB_C_H
#define COLLAB_CALLBACK_STUB_C_H

#include <windows.h>

#include "Collaboration.h"

/* A callback object whose interface pointer is its start: put it first in a structure of your
 * own to give the methods your state (cast This back to the structure). QueryInterface answers
 * IUnknown and ICollaboratorCallback with the object itself; AddRef and Release count in refs and
 * never free it (it lives on the stack or in your own storage: keep it until refs is 0). */
typedef struct COLLAB_CALLBACK_C {
  ICollaboratorCallback iface;
  LONG refs;
} COLLAB_CALLBACK_C;

static HRESULT STDMETHODCALLTYPE CollabStub_QueryInterface(ICollaboratorCallback *This, REFIID riid, void **ppv) {
  if (ppv == NULL) return E_POINTER;
  *ppv = NULL;
  if (!IsEqualIID(riid, &IID_IUnknown) && !IsEqualIID(riid, &IID_ICollaboratorCallback)) return E_NOINTERFACE;
  *ppv = This;
  This->lpVtbl->AddRef(This);
  return S_OK;
}
static ULONG STDMETHODCALLTYPE CollabStub_AddRef(ICollaboratorCallback *This) {
  return (ULONG)InterlockedIncrement(&((COLLAB_CALLBACK_C *)This)->refs);
}
static ULONG STDMETHODCALLTYPE CollabStub_Release(ICollaboratorCallback *This) {
  return (ULONG)InterlockedDecrement(&((COLLAB_CALLBACK_C *)This)->refs);
}
static HRESULT STDMETHODCALLTYPE CollabStub_ReceiveMessage(ICollaboratorCallback *This, int message) {
  (void)This, (void)message;
  return S_OK;
}

/* One refusing method per value member: COLLAB_STUB_C_(Name, parameter type). */
#define COLLAB_STUB_C_(name, type)                                                                \
  static HRESULT STDMETHODCALLTYPE CollabStub_##name(ICollaboratorCallback *This, int message, type v) { \
    (void)This, (void)message, (void)v;                                                          \
    return E_NOTIMPL;                                                                            \
  }
COLLAB_STUB_C_(GetValue, int *)
COLLAB_STUB_C_(PutValue, int)
COLLAB_STUB_C_(GetRect, struct tagTrect *)
COLLAB_STUB_C_(PutRect, struct tagTrect)
COLLAB_STUB_C_(GetPalette, struct tagThtPalette *)
COLLAB_STUB_C_(PutPalette, struct tagThtPalette)
COLLAB_STUB_C_(GetPixel, struct tagTPixel *)
COLLAB_STUB_C_(PutPixel, struct tagTPixel)
COLLAB_STUB_C_(GetPoint, struct tagPOINT *)
COLLAB_STUB_C_(PutPoint, struct tagPOINT)
COLLAB_STUB_C_(GetTonemap, struct tagTtoneMap *)
COLLAB_STUB_C_(PutTonemap, struct tagTtoneMap)
COLLAB_STUB_C_(GetTransformMap, struct tagTransformMap *)
COLLAB_STUB_C_(GetHistogram, int *)
COLLAB_STUB_C_(PutHistogram, int *)
COLLAB_STUB_C_(GetMatrix, double *)
COLLAB_STUB_C_(PutMatrix, double *)
COLLAB_STUB_C_(GetString, BSTR *)
COLLAB_STUB_C_(PutString, BSTR)
COLLAB_STUB_C_(GetTable, struct tagINVTABLE *)
COLLAB_STUB_C_(PutTable, struct tagINVTABLE)
COLLAB_STUB_C_(GetLogPalette, struct tagLOGPALETTE **)
#undef COLLAB_STUB_C_

static void CollabCallbackStubInit(ICollaboratorCallbackVtbl *vtbl) {
  vtbl->QueryInterface = CollabStub_QueryInterface;
  vtbl->AddRef = CollabStub_AddRef;
  vtbl->Release = CollabStub_Release;
  vtbl->CollabReceiveMessage = CollabStub_ReceiveMessage;
  vtbl->CollabGetValue = CollabStub_GetValue;
  vtbl->CollabPutValue = CollabStub_PutValue;
  vtbl->CollabGetRect = CollabStub_GetRect;
  vtbl->CollabPutRect = CollabStub_PutRect;
  vtbl->CollabGetPalette = CollabStub_GetPalette;
  vtbl->CollabPutPalette = CollabStub_PutPalette;
  vtbl->CollabGetPixel = CollabStub_GetPixel;
  vtbl->CollabPutPixel = CollabStub_PutPixel;
  vtbl->CollabGetPoint = CollabStub_GetPoint;
  vtbl->CollabPutPoint = CollabStub_PutPoint;
  vtbl->CollabGetTonemap = CollabStub_GetTonemap;
  vtbl->CollabPutTonemap = CollabStub_PutTonemap;
  vtbl->CollabGetTransformMap = CollabStub_GetTransformMap;
  vtbl->CollabGetHistogram = CollabStub_GetHistogram;
  vtbl->CollabPutHistogram = CollabStub_PutHistogram;
  vtbl->CollabGetMatrix = CollabStub_GetMatrix;
  vtbl->CollabPutMatrix = CollabStub_PutMatrix;
  vtbl->CollabGetString = CollabStub_GetString;
  vtbl->CollabPutString = CollabStub_PutString;
  vtbl->CollabGetTable = CollabStub_GetTable;
  vtbl->CollabPutTable = CollabStub_PutTable;
  vtbl->CollabGetLogPalette = CollabStub_GetLogPalette;
}

#endif
