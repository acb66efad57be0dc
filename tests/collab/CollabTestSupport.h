// Counting test objects for the collaboration module's tests.
//
// FakeCallback is a component: it implements ICollaboratorCallback, counts its references,
// records every call it receives into a shared CallLog ("pub,s2,s1") and can react to a call by
// running a scripted action (which may call the broker again). Its IUnknown and its
// ICollaboratorCallback are different pointers, as with a real multi-interface object.
#pragma once
#include <windows.h>
#include <ole2.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "CallbackStub.h"
#include "Collaboration.h"
#include "TestObjects.h"

constexpr HRESULT kSentinelHr = static_cast<HRESULT>(0xdeadbeef);
inline void *SentinelPtr() { return reinterpret_cast<void *>(static_cast<ULONG_PTR>(0xdeadbeef)); }

class CallLog {
 public:
  void Add(const std::string &entry) {
    if (!m_text.empty()) m_text += ',';
    m_text += entry;
  }
  const std::string &Text() const { return m_text; }
  std::string Take() {
    std::string t = m_text;
    m_text.clear();
    return t;
  }
  void Clear() { m_text.clear(); }

 private:
  std::string m_text;
};

// A second interface, first in the object, so that the object's IUnknown differs from its
// ICollaboratorCallback pointer.
struct IFakeMarker : public IUnknown {};
inline const GUID IID_IFakeMarker = {0x6b0e7d3a, 0x1f2c, 0x4e55, {0x9a, 0x61, 0x3c, 0x2d, 0x88, 0x10, 0x42, 0x7e}};

class FakeCallback : public IFakeMarker, public CCallbackStub {
 public:
  // What the next call of a named method does: its result and an optional action.
  struct Reaction {
    HRESULT hr = S_OK;
    std::function<void(int message)> action;
  };

  FakeCallback(std::string name, CallLog *log, bool offersCallback = true)
      : m_name(std::move(name)), m_log(log), m_offersCallback(offersCallback) {
    ++s_live;
  }
  virtual ~FakeCallback() { --s_live; }
  FakeCallback(const FakeCallback &) = delete;
  FakeCallback &operator=(const FakeCallback &) = delete;

  // Fakes alive in the process: heap fakes handed over to the module must all be gone.
  static inline int s_live = 0;

  IUnknown *Unk() { return static_cast<IFakeMarker *>(this); }
  ICollaboratorCallback *Cb() { return static_cast<ICollaboratorCallback *>(this); }
  const std::string &Name() const { return m_name; }

  // References held by others than the test (the test's own is the initial 1).
  LONG Refs() const { return m_cRef; }
  bool DroppedToZero() const { return m_bDroppedToZero; }
  int Count(const std::string &method) const {
    auto it = m_counts.find(method);
    return it == m_counts.end() ? 0 : it->second;
  }
  // Heap objects may be handed over entirely: the last Release deletes them.
  void DeleteOnLastRelease() { m_bDelete = true; }
  void On(const std::string &method, Reaction r) { m_reactions[method] = std::move(r); }
  void On(const std::string &method, std::function<void(int)> action) { m_reactions[method] = Reaction{S_OK, action}; }
  void Returns(const std::string &method, HRESULT hr) { m_reactions[method].hr = hr; }

  // IUnknown (shared by both interfaces)
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (m_onQueryInterface) m_onQueryInterface(riid);
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFakeMarker)) {
      *ppv = static_cast<IFakeMarker *>(this);
    } else if (m_offersCallback && IsEqualIID(riid, IID_ICollaboratorCallback)) {
      *ppv = static_cast<ICollaboratorCallback *>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = --m_cRef;
    if (m_log && m_bLogReleases) m_log->Add(m_name + ".release");
    if (m_onRelease) m_onRelease(n);
    if (n == 0) {
      m_bDroppedToZero = true;
      if (m_bDelete) delete this;
    }
    return static_cast<ULONG>(n);
  }
  void LogReleases(bool on = true) { m_bLogReleases = on; }
  // Runs at the start of every QueryInterface, before it answers.
  void OnQueryInterface(std::function<void(REFIID)> f) { m_onQueryInterface = std::move(f); }
  // Runs after every Release with the new count.
  void OnRelease(std::function<void(LONG)> f) { m_onRelease = std::move(f); }

  // ICollaboratorCallback
  STDMETHODIMP CollabReceiveMessage(int message) override { return Called("Receive", message, m_name); }
  STDMETHODIMP CollabGetValue(int message, int *pValue) override {
    if (pValue) *pValue = m_value;
    return Called("GetValue", message);
  }
  STDMETHODIMP CollabPutValue(int message, int value) override {
    m_value = value;
    return Called("PutValue", message);
  }
  STDMETHODIMP CollabPutTonemap(int message, tagTtoneMap v) override {
    HRESULT hr = OnPut(ValueKind::Tonemap, message, &v);
    std::memset(&v, 0x5a, sizeof v);  // a publisher that scribbles on its copy
    return hr;
  }
  STDMETHODIMP CollabPutHistogram(int message, int histogram[4096]) override {
    m_lastPointer = histogram;
    if (histogram) histogram[0] = -7;  // visible to the caller: the array is not copied
    return Called("PutHistogram", message);
  }
  STDMETHODIMP CollabGetString(int message, BSTR *bstr) override {
    m_lastPointer = bstr;
    if (bstr) *bstr = SysAllocString(OLESTR("from publisher"));
    return Called("GetString", message);
  }

  // The other kinds: Get keeps the caller's storage pointer; Put keeps the bytes of a record
  // received by value, or the caller's array or string.
  HRESULT OnGet(ValueKind kind, int message, void *out) override {
    m_lastPointer = out;
    return Called(std::string("Get") + ValueKindName(kind), message);
  }
  HRESULT OnPut(ValueKind kind, int message, void *value) override {
    if (RecordSize(kind) != 0) {
      m_lastBytes.assign(static_cast<const char *>(value), RecordSize(kind));
    } else {
      m_lastPointer = value;
    }
    return Called(std::string("Put") + ValueKindName(kind), message);
  }

  // What the last value method received.
  const void *m_lastPointer = nullptr;
  std::string m_lastBytes;  // the bytes of the last record received by value
  int m_value = 0;

 private:
  HRESULT Called(const std::string &method, int message, const std::string &logEntry = std::string()) {
    ++m_counts[method];
    if (m_log) m_log->Add(logEntry.empty() ? m_name + "." + method + "(" + std::to_string(message) + ")" : logEntry);
    auto it = m_reactions.find(method);
    if (it == m_reactions.end()) return S_OK;
    Reaction r = it->second;  // the action may replace the reaction
    if (r.action) r.action(message);
    return r.hr;
  }

  std::string m_name;
  CallLog *m_log;
  bool m_offersCallback;
  LONG m_cRef = 1;
  bool m_bDroppedToZero = false;
  bool m_bDelete = false;
  bool m_bLogReleases = false;
  std::function<void(LONG)> m_onRelease;
  std::function<void(REFIID)> m_onQueryInterface;
  std::map<std::string, int> m_counts;
  std::map<std::string, Reaction> m_reactions;
};
