// CollabExtension.h : the extension object that a broker creates on message 3000.
#pragma once

#include <windows.h>
#include <atlbase.h>
#include <atlcom.h>

#include "Collaboration.h"

#define IDR_COLLABEXTENSION 101

// Accepts a broker: checks that it was handed an ICollaborator and counts the attachment. It
// keeps no pointer to the broker, which holds the extension and would otherwise never go.
class ATL_NO_VTABLE CCollabExtension : public CComObjectRootEx<CComMultiThreadModel>,
                                        public CComCoClass<CCollabExtension, &CLSID_CollabExtension>,
                                        public ICollabExtension {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_COLLABEXTENSION)

  BEGIN_COM_MAP(CCollabExtension)
  COM_INTERFACE_ENTRY(ICollabExtension)
  END_COM_MAP()

  STDMETHOD(AttachCollaborator)(REFIID riid, IUnknown *pCollaborator) override;

  static LONG s_nAttached;
};
