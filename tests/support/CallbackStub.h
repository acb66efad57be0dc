// A component's callback with every method answered: messages are accepted and every value
// method gives E_NOTIMPL. Clients override the few they serve; IUnknown stays theirs.
#pragma once

#include <windows.h>

#include "Collaboration.h"

class CCallbackStub : public ICollaboratorCallback {
 public:
  HRESULT STDMETHODCALLTYPE CollabReceiveMessage(int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CollabGetValue(int, int *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabPutValue(int, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabGetRect(int, tagTrect *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabPutRect(int, tagTrect) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabGetPalette(int, tagThtPalette *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabPutPalette(int, tagThtPalette) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabGetPixel(int, tagTPixel *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabPutPixel(int, tagTPixel) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabGetPoint(int, tagPOINT *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabPutPoint(int, tagPOINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabGetTonemap(int, tagTtoneMap *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabPutTonemap(int, tagTtoneMap) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabGetTransformMap(int, tagTransformMap *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabGetHistogram(int, int[4096]) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabPutHistogram(int, int[4096]) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabGetMatrix(int, double[18]) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabPutMatrix(int, double[18]) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabGetString(int, BSTR *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabPutString(int, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabGetTable(int, tagINVTABLE *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabPutTable(int, tagINVTABLE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CollabGetLogPalette(int, tagLOGPALETTE **) override { return E_NOTIMPL; }

 protected:
  CCallbackStub() = default;
  virtual ~CCallbackStub() = default;
};
