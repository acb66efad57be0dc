// What the COM client tests share: a component (publisher or subscriber) that counts its
// references and records the broker's calls, and the registry facts the tests start from.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CallbackStub.h"
#include "Collaboration.h"
#include "TestObjects.h"

constexpr HRESULT kSentinelHr = static_cast<HRESULT>(0xdeadbeef);
inline void *Sentinel() { return reinterpret_cast<void *>(static_cast<ULONG_PTR>(0xdeadbeef)); }

// Bytes of a record, gaps included.
template <class T>
std::string BytesOf(const T &v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}
// Fills every byte with a pattern that differs per seed and per offset.
inline void FillPattern(void *p, size_t n, unsigned seed) {
  unsigned char *b = static_cast<unsigned char *>(p);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 7 + (i >> 8));
}

// The default value of a key under HKEY_CLASSES_ROOT, or "" when there is none.
std::string ClassesRootDefault(const std::string &subKey);
// The file that registration named as the server of a class.
std::string InprocServerOf(const char *clsidText);

constexpr char kCollaboratorClsid[] = "{F6ABD510-39A3-4E6C-BF10-7079198D8EB8}";
constexpr char kExtensionClsid[] = "{3773061F-41A8-4D96-8361-3518A7E63C8A}";

// One component of the scanning software: its IUnknown is its ICollaboratorCallback. Every call
// of the broker is appended to the shared log as "<name>.<method>(<message>)", except
// CollabReceiveMessage, logged as the bare name. Get methods fill the caller's storage with a
// pattern of the component's seed; Put methods keep the bytes they received.
class Component : public CCallbackStub {
 public:
  Component(const char *name, std::string *log, unsigned seed = 0x40) : m_name(name), m_log(log), m_seed(seed) {}
  virtual ~Component() = default;
  Component(const Component &) = delete;
  Component &operator=(const Component &) = delete;

  IUnknown *Unk() { return this; }
  LONG Refs() const { return m_cRef; }  // the test's own reference is the initial 1
  LONG AddRefs() const { return m_nAddRef; }
  LONG Releases() const { return m_nRelease; }

  std::function<void(int message)> onReceive;
  std::function<void(int message)> onPut;
  HRESULT getResult = S_OK;  // what every Get method returns
  HRESULT putResult = S_OK;  // what every Put method returns

  // What the last value method received.
  std::string lastBytes;
  const void *lastPointer = nullptr;
  int lastValue = 0;
  std::vector<double> lastMatrix;
  std::wstring lastString;
  int value = 0;  // CollabGetValue's answer
  struct {
    tagLOGPALETTE header;
    PALETTEENTRY more[3];
  } logPalette{};

  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    return QuerySingleInterface<ICollaboratorCallback>(this, IID_ICollaboratorCallback, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    ++m_nAddRef;
    return static_cast<ULONG>(++m_cRef);
  }
  STDMETHODIMP_(ULONG) Release() override {
    ++m_nRelease;
    return static_cast<ULONG>(--m_cRef);
  }

  STDMETHODIMP CollabReceiveMessage(int message) override {
    Log(m_name);
    if (onReceive) onReceive(message);
    return E_FAIL;  // a failing subscriber stops nothing
  }
  STDMETHODIMP CollabGetValue(int message, int *pValue) override {
    Log(Call("GetValue", message));
    *pValue = value;
    return getResult;
  }
  STDMETHODIMP CollabPutValue(int message, int v) override {
    lastValue = v;
    return Put("PutValue", message);
  }
  STDMETHODIMP CollabGetHistogram(int m, int histogram[4096]) override {
    lastPointer = histogram;
    FillPattern(histogram, 4096 * sizeof(int), m_seed);
    Log(Call("GetHistogram", m));
    return getResult;
  }
  STDMETHODIMP CollabPutHistogram(int m, int histogram[4096]) override {
    lastPointer = histogram;
    lastBytes.assign(reinterpret_cast<const char *>(histogram), 4096 * sizeof(int));
    histogram[4095] = -4095;  // the caller's own array: visible to the caller
    return Put("PutHistogram", m);
  }
  STDMETHODIMP CollabGetMatrix(int m, double matrix[18]) override {
    lastPointer = matrix;
    for (int i = 0; i < 18; ++i) matrix[i] = m_seed + i / 8.0;
    Log(Call("GetMatrix", m));
    return getResult;
  }
  STDMETHODIMP CollabPutMatrix(int m, double matrix[18]) override {
    lastPointer = matrix;
    lastMatrix.assign(matrix, matrix + 18);
    return Put("PutMatrix", m);
  }
  STDMETHODIMP CollabGetString(int m, BSTR *bstr) override {
    lastPointer = bstr;
    *bstr = SysAllocString(L"Pictora \u00e9t\u00e9 2050");
    Log(Call("GetString", m));
    return getResult;
  }
  STDMETHODIMP CollabPutString(int m, BSTR bstr) override {
    lastPointer = bstr;
    lastString.assign(bstr, SysStringLen(bstr));
    return Put("PutString", m);
  }
  STDMETHODIMP CollabGetLogPalette(int m, tagLOGPALETTE **pp) override {
    lastPointer = pp;
    *pp = &logPalette.header;
    Log(Call("GetLogPalette", m));
    return getResult;
  }

 private:
  std::string Call(const char *method, int message) const {
    return m_name + "." + method + "(" + std::to_string(message) + ")";
  }
  void Log(const std::string &entry) {
    if (!m_log) return;
    if (!m_log->empty()) *m_log += ',';
    *m_log += entry;
  }
  // The records: every kind without a method of its own above.
  HRESULT OnGet(ValueKind kind, int message, void *out) override {
    lastPointer = out;
    FillPattern(out, RecordSize(kind), m_seed);
    Log(Call((std::string("Get") + ValueKindName(kind)).c_str(), message));
    return getResult;
  }
  HRESULT OnPut(ValueKind kind, int message, void *copy) override {
    lastBytes.assign(static_cast<const char *>(copy), RecordSize(kind));
    std::memset(copy, 0x5a, RecordSize(kind));  // scribbles on its own copy only
    return Put((std::string("Put") + ValueKindName(kind)).c_str(), message);
  }
  HRESULT Put(const char *method, int message) {
    Log(Call(method, message));
    if (onPut) onPut(message);
    return putResult;
  }

  std::string m_name;
  std::string *m_log;
  unsigned m_seed;
  LONG m_cRef = 1;
  LONG m_nAddRef = 0;
  LONG m_nRelease = 0;
};

// Runs the work on a new thread of its own and waits for it; false if the thread did not start.
inline bool RunOnThread(std::function<void()> work, int copies = 1) {
  struct Trampoline {
    static DWORD WINAPI Main(LPVOID param) {
      (*static_cast<std::function<void()> *>(param))();
      return 0;
    }
  };
  std::vector<HANDLE> threads;
  for (int i = 0; i < copies; ++i) {
    HANDLE t = CreateThread(nullptr, 0, &Trampoline::Main, &work, 0, nullptr);
    if (t == nullptr) break;
    threads.push_back(t);
  }
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  for (HANDLE t : threads) CloseHandle(t);
  return static_cast<int>(threads.size()) == copies;
}

// A COM reference owned for a scope.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { Reset(); }
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
  Ref(Ref &&other) noexcept : m_p(other.Detach()) {}
  Ref &operator=(Ref &&other) noexcept {
    if (this != &other) {
      Reset();
      m_p = other.Detach();
    }
    return *this;
  }
  T *operator->() const { return m_p; }
  T *Get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  void **Put() {
    Reset();
    return reinterpret_cast<void **>(&m_p);
  }
  void Reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }
  T *Detach() {
    T *p = m_p;
    m_p = nullptr;
    return p;
  }

 private:
  T *m_p = nullptr;
};
