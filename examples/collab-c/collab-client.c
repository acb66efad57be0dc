/* A small C client of cvkcollab, for a registered module (regsvr32 cvkcollab.dll): it creates a
 * Collaborator with CoCreateInstance and makes two components written in C meet through it.
 * B subscribes, A publishes and serves an integer and a string, B reads both, a posting reaches
 * A and then B, an object that is no callback is subscribed and never called, B cancels and the
 * broker goes. Ends with "The exchange went as expected." and
 * exit status 0.
 *
 *   i686-w64-mingw32-gcc -std=c99 -I dist/sdk dist/sdk/collab-client.c -o collab-client.exe \
 *       -lole32 -loleaut32 -luuid
 *
 * (-loleaut32 for SysAllocString and SysFreeString, which a string exchanged through the broker
 * needs.) */
#define COBJMACROS /* ICollaborator_CollabSubscribe(broker, ...) and the like */
#include <windows.h>
#include <objbase.h>
#include <initguid.h>
#include <stdio.h>

#include "Collaboration.h"
#include "CallbackStub_c.h"

typedef struct COMPONENT {
  COLLAB_CALLBACK_C callback; /* first: the interface pointer is the component's address */
  const char *name;
  int value;
  int received;
} COMPONENT;

static int g_failures = 0;

/* An object that is no callback: it answers IUnknown only, and counts the broker's questions. */
typedef struct PLAIN {
  IUnknown iface;
  LONG refs;
  int asked;
} PLAIN;

static HRESULT STDMETHODCALLTYPE PlainQueryInterface(IUnknown *This, REFIID riid, void **ppv) {
  PLAIN *p = (PLAIN *)This;
  ++p->asked;
  *ppv = NULL;
  if (!IsEqualIID(riid, &IID_IUnknown)) return E_NOINTERFACE;
  *ppv = This;
  InterlockedIncrement(&p->refs);
  return S_OK;
}
static ULONG STDMETHODCALLTYPE PlainAddRef(IUnknown *This) { return (ULONG)InterlockedIncrement(&((PLAIN *)This)->refs); }
static ULONG STDMETHODCALLTYPE PlainRelease(IUnknown *This) { return (ULONG)InterlockedDecrement(&((PLAIN *)This)->refs); }
static IUnknownVtbl g_plainVtbl = {PlainQueryInterface, PlainAddRef, PlainRelease};

static void check(const char *call, HRESULT hr, HRESULT expected) {
  printf("  %-44s = 0x%08lX%s\n", call, (unsigned long)hr, hr == expected ? "" : "   UNEXPECTED");
  if (hr != expected) ++g_failures;
}

static void expect(int ok, const char *what) {
  printf("  %s: %s\n", what, ok ? "yes" : "NO");
  if (!ok) ++g_failures;
}

static HRESULT STDMETHODCALLTYPE ReceiveMessage(ICollaboratorCallback *This, int message) {
  COMPONENT *c = (COMPONENT *)This;
  ++c->received;
  printf("    %s.CollabReceiveMessage(%d)\n", c->name, message);
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE GetValue(ICollaboratorCallback *This, int message, int *pValue) {
  COMPONENT *c = (COMPONENT *)This;
  printf("    %s.CollabGetValue(%d) -> %d\n", c->name, message, c->value);
  if (pValue == NULL) return E_POINTER;
  *pValue = c->value;
  return S_OK;
}

/* The publisher allocates the string, the caller frees it (COM's rule for an [out] BSTR). */
static HRESULT STDMETHODCALLTYPE GetString(ICollaboratorCallback *This, int message, BSTR *pString) {
  COMPONENT *c = (COMPONENT *)This;
  printf("    %s.CollabGetString(%d)\n", c->name, message);
  if (pString == NULL) return E_POINTER;
  *pString = SysAllocString(L"tone curve 2.2");
  return *pString ? S_OK : E_OUTOFMEMORY;
}

int main(void) {
  static ICollaboratorCallbackVtbl vtbl;
  COMPONENT a = {{{&vtbl}, 0}, "A", 5, 0};
  COMPONENT b = {{{&vtbl}, 0}, "B", 0, 0};
  IUnknown *unkA = (IUnknown *)&a.callback.iface, *unkB = (IUnknown *)&b.callback.iface;
  ICollaborator *broker = NULL;
  ULONG cookie = 0, left;
  int value = -1;
  BSTR text = NULL;
  HRESULT hr;

  CollabCallbackStubInit(&vtbl);
  vtbl.CollabReceiveMessage = ReceiveMessage;
  vtbl.CollabGetValue = GetValue;
  vtbl.CollabGetString = GetString;

  printf("cvkcollab C client: two components meet through one Collaborator\n");
  {
    OSVERSIONINFOA os;
    ZeroMemory(&os, sizeof os);
    os.dwOSVersionInfoSize = sizeof os;
    if (GetVersionExA(&os))
      printf("Windows %lu.%lu, platform %lu\n", (unsigned long)os.dwMajorVersion, (unsigned long)os.dwMinorVersion,
             (unsigned long)os.dwPlatformId);
  }
  hr = CoInitialize(NULL);
  if (FAILED(hr)) {
    printf("CoInitialize failed: 0x%08lX\n", (unsigned long)hr);
    return 1;
  }
  check("CoCreateInstance(CLSID_Collaborator)", CoCreateInstance(&CLSID_Collaborator, NULL, CLSCTX_INPROC_SERVER,
                                                                 &IID_ICollaborator, (void **)&broker), S_OK);
  if (broker == NULL) {
    printf("no broker: is cvkcollab.dll registered (regsvr32)?\n");
    CoUninitialize();
    return 1;
  }

  printf("B subscribes to message 1, A publishes it\n");
  check("CollabSubscribe(1, B)", ICollaborator_CollabSubscribe(broker, 1, unkB, &cookie), S_OK);
  check("CollabPublish(1, A)", ICollaborator_CollabPublish(broker, 1, unkA), S_OK);
  expect(b.received == 1 && a.received == 0, "B was called, A was not");

  printf("B reads A's integer and string\n");
  check("CollabPublisherGetValue(1, &v)", ICollaborator_CollabPublisherGetValue(broker, 1, &value), S_OK);
  expect(value == 5, "v is 5");
  check("CollabPublisherGetString(1, &s)", ICollaborator_CollabPublisherGetString(broker, 1, &text), S_OK);
  expect(text != NULL && lstrcmpW(text, L"tone curve 2.2") == 0, "s is A's string");
  SysFreeString(text);
  check("CollabPublisherGetRect(1, &r)", ICollaborator_CollabPublisherGetRect(broker, 1, NULL), E_NOTIMPL);

  printf("a posting reaches the publisher first, then every subscriber\n");
  check("CollabPostMessage(1)", ICollaborator_CollabPostMessage(broker, 1), S_OK);
  expect(a.received == 1 && b.received == 2, "A was called, then B");

  printf("an object that is no callback subscribes: it is entered, never called, and cancelled by its cookie\n");
  {
    PLAIN plain = {{&g_plainVtbl}, 0, 0};
    ULONG plainCookie = 0;
    check("CollabSubscribe(1, plain)", ICollaborator_CollabSubscribe(broker, 1, &plain.iface, &plainCookie), S_OK);
    expect(plainCookie == (ULONG)(ULONG_PTR)&plain.iface && plain.asked == 1 && plain.refs == 0,
           "its cookie is its pointer; asked once for the callback, no reference kept");
    check("CollabPostMessage(1)", ICollaborator_CollabPostMessage(broker, 1), S_OK);
    expect(a.received == 2 && b.received == 3, "A and B were called");
    check("CollabCancelSubscription(1, plain)", ICollaborator_CollabCancelSubscription(broker, 1, plainCookie), S_OK);
  }

  printf("B cancels, the broker shuts down and goes\n");
  check("CollabCancelSubscriptionAll(cookie)", ICollaborator_CollabCancelSubscriptionAll(broker, cookie), S_OK);
  check("Shutdown()", ICollaborator_Shutdown(broker), S_OK);
  left = ICollaborator_Release(broker);
  expect(left == 0, "the last reference to the broker released");
  expect(a.callback.refs == 0 && b.callback.refs == 0, "every reference to A and B given back");
  CoUninitialize();
  printf("\n%s\n", g_failures == 0 ? "The exchange went as expected." : "The exchange did NOT go as expected.");
  return g_failures == 0 ? 0 : 1;
}
