// A component's callback with every method answered, and the one list of the contract's value
// kinds that every callback in tests, benchmarks and examples is built from. Messages are
// accepted; each value method hands its kind, message and argument to OnGet or OnPut, which
// refuse with E_NOTIMPL. Clients override those two, or the few methods they serve; IUnknown
// stays theirs. A new Get/Put pair of the contract is one new line of COLLAB_VALUE_KINDS.
#pragma once

#include <windows.h>

#include <cstddef>
#include <type_traits>

#include "Collaboration.h"

// In the interfaces' order: BOTH(Kind, get parameter, put parameter) for a kind with a Get and a
// Put member, GET_ONLY(Kind, get parameter) for a kind that can only be read.
#define COLLAB_VALUE_KINDS(BOTH, GET_ONLY)       \
  BOTH(Value, int *, int)                        \
  BOTH(Rect, tagTrect *, tagTrect)               \
  BOTH(Palette, tagThtPalette *, tagThtPalette)  \
  BOTH(Pixel, tagTPixel *, tagTPixel)            \
  BOTH(Point, tagPOINT *, tagPOINT)              \
  BOTH(Tonemap, tagTtoneMap *, tagTtoneMap)      \
  GET_ONLY(TransformMap, tagTransformMap *)      \
  BOTH(Histogram, int *, int *)                  \
  BOTH(Matrix, double *, double *)               \
  BOTH(String, BSTR *, BSTR)                     \
  BOTH(Table, tagINVTABLE *, tagINVTABLE)        \
  GET_ONLY(LogPalette, tagLOGPALETTE **)

#define COLLAB_KIND_NAME_(kind, ...) kind,
enum class ValueKind : int { COLLAB_VALUE_KINDS(COLLAB_KIND_NAME_, COLLAB_KIND_NAME_) };
#undef COLLAB_KIND_NAME_

namespace collab_kinds_detail {
#define COLLAB_KIND_ONE_(...) +1
#define COLLAB_KIND_TWO_(...) +2
#define COLLAB_KIND_TEXT_(kind, ...) #kind,
#define COLLAB_KIND_PUT_(...) true,
#define COLLAB_KIND_NO_PUT_(...) false,
#define COLLAB_KIND_RECORD_(kind, getType, ...) RecordSize<getType>(),
// A record reached through the Get parameter (Rect, ...), not an int, array, string or pointer.
template <class GetParameter>
constexpr size_t RecordSize() {
  using Target = std::remove_pointer_t<GetParameter>;
  if constexpr (std::is_class_v<Target>) {
    return sizeof(Target);
  } else {
    return 0;
  }
}
constexpr int kKinds = 0 COLLAB_VALUE_KINDS(COLLAB_KIND_ONE_, COLLAB_KIND_ONE_);
constexpr int kMembers = 0 COLLAB_VALUE_KINDS(COLLAB_KIND_TWO_, COLLAB_KIND_ONE_);
constexpr const char *kNames[] = {COLLAB_VALUE_KINDS(COLLAB_KIND_TEXT_, COLLAB_KIND_TEXT_)};
constexpr bool kHasPut[] = {COLLAB_VALUE_KINDS(COLLAB_KIND_PUT_, COLLAB_KIND_NO_PUT_)};
constexpr size_t kRecordSize[] = {COLLAB_VALUE_KINDS(COLLAB_KIND_RECORD_, COLLAB_KIND_RECORD_)};
#undef COLLAB_KIND_ONE_
#undef COLLAB_KIND_TWO_
#undef COLLAB_KIND_TEXT_
#undef COLLAB_KIND_PUT_
#undef COLLAB_KIND_NO_PUT_
#undef COLLAB_KIND_RECORD_
}  // namespace collab_kinds_detail

// How many kinds, and how many Get and Put members they make in each interface.
constexpr int kValueKinds = collab_kinds_detail::kKinds;
constexpr int kValueMembers = collab_kinds_detail::kMembers;
// "Rect" for ValueKind::Rect: the methods are CollabGetRect, CollabPutRect and
// CollabPublisherGetRect, CollabPublisherPutRect.
constexpr const char *ValueKindName(ValueKind kind) { return collab_kinds_detail::kNames[static_cast<int>(kind)]; }
constexpr bool HasPut(ValueKind kind) { return collab_kinds_detail::kHasPut[static_cast<int>(kind)]; }
// The size of the record that the kind carries by value, 0 for an int, array, string or pointer.
constexpr size_t RecordSize(ValueKind kind) { return collab_kinds_detail::kRecordSize[static_cast<int>(kind)]; }

// What OnPut receives: the address of a value passed by value, the caller's own array or string
// where the contract passes a pointer.
template <class T>
void *ValueAddress(T &value) {
  return &value;
}
template <class T>
void *ValueAddress(T *value) {
  return value;
}

class CCallbackStub : public ICollaboratorCallback {
 public:
  HRESULT STDMETHODCALLTYPE CollabReceiveMessage(int) override { return S_OK; }

#define COLLAB_STUB_GET_(kind, getType, ...)                                  \
  HRESULT STDMETHODCALLTYPE CollabGet##kind(int message, getType out) override { \
    return OnGet(ValueKind::kind, message, out);                              \
  }
#define COLLAB_STUB_BOTH_(kind, getType, putType)                                 \
  COLLAB_STUB_GET_(kind, getType)                                                 \
  HRESULT STDMETHODCALLTYPE CollabPut##kind(int message, putType value) override { \
    return OnPut(ValueKind::kind, message, ValueAddress(value));                  \
  }
  COLLAB_VALUE_KINDS(COLLAB_STUB_BOTH_, COLLAB_STUB_GET_)
#undef COLLAB_STUB_BOTH_
#undef COLLAB_STUB_GET_

 protected:
  CCallbackStub() = default;
  virtual ~CCallbackStub() = default;

  // out is the caller's storage, as the Get member received it.
  virtual HRESULT OnGet(ValueKind, int /*message*/, void * /*out*/) { return E_NOTIMPL; }
  // value: see ValueAddress.
  virtual HRESULT OnPut(ValueKind, int /*message*/, void * /*value*/) { return E_NOTIMPL; }
};

// A callback that lives on the stack or in a container: IUnknown and the callback interface are
// the object itself, and references are counted in `refs`, never deleting it.
class CCountedCallback : public CCallbackStub {
 public:
  long refs;
  explicit CCountedCallback(long initialRefs = 0) : refs(initialRefs) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ICollaboratorCallback)) return E_NOINTERFACE;
    *ppv = static_cast<ICollaboratorCallback *>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
};
