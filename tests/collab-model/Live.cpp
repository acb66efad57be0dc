/*
 * Drives a live ICollaborator broker with scripted components and logs what happens as a list of
 * events. LiveWorld::execute turns one Op into a broker call; the broker calls back into a
 * Component, whose queued reactions run further Ops through execute, so calls nest and m_depth
 * tracks the level. The world owns components and extensions whatever their reference counts, and
 * shares the cookies and the current put argument with them. After an Op that released the broker,
 * endCall has to follow once the outermost call has returned. initguid.h precedes the other
 * headers because it turns later DEFINE_GUID lines into definitions.
 */
#include <initguid.h>
#include "Live.h"
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <new>
#include <stdexcept>

// The module's entry points are called directly, without a registry lookup; DllCanUnloadNow also
// serves as the test of whether a broker is still alive.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv);
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow();

namespace collabmodel {

Component::Component(LiveWorld &world, int id) : m_world(world), m_id(id), m_profile(profileOf(id)) {
  m_identity.outer = this;
  std::memset(m_palette, 0, sizeof m_palette);
}

// Chooses the address a component shows to the broker. A Single component has one address for both
// roles, a Split one has a separate identity and callback address, and a NoCallback one shows its
// identity even when a callback is asked for.
IUnknown *Component::pointer(bool asCallback) {
  switch (m_profile.kind) {
    case Kind::Single: return static_cast<ICollaboratorCallback *>(this);
    case Kind::Split: return asCallback ? static_cast<IUnknown *>(static_cast<ICollaboratorCallback *>(this)) : &m_identity;
    case Kind::NoCallback: return &m_identity;
  }
  return nullptr;
}

// A query for the callback interface is logged and runs its reaction before the answer is decided,
// so a throw leaves *ppv null and adds no reference. IUnknown queries get the pointer(false)
// address whichever interface they came through, which keeps COM identity stable.
HRESULT Component::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_ICollaboratorCallback)) {
    m_world.record({Ev::Call, m_id, kQuery, 0, 0, S_OK, 0});
    if (run(m_queryReactions)) throw std::runtime_error("component failure");
  }
  if (IsEqualIID(riid, IID_IUnknown)) {
    *ppv = pointer(false);
  } else if (IsEqualIID(riid, IID_ICollaboratorCallback) && m_profile.kind != Kind::NoCallback) {
    *ppv = static_cast<ICollaboratorCallback *>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG Component::AddRef() {
  // The count is taken before the reactions run, because they may change m_refs through nested
  // broker calls.
  ULONG now = static_cast<ULONG>(++m_refs);
  run(m_addRefReactions);
  return now;
}

ULONG Component::Release() {
  // A surplus release is logged as a fault and the count stays at zero. Reaching zero deletes
  // nothing, since the world owns the component, so late calls can still be observed.
  if (m_refs <= 0) {
    m_world.record({Ev::Fault, m_id, kOverReleased, 0, 0, S_OK, 0});
    return 0;
  }
  ULONG left = static_cast<ULONG>(--m_refs);
  // The reference is already gone when this throws.
  if (run(m_releaseReactions)) throw std::runtime_error("component failure");
  return left;
}

// Makes the broker calls of the queue's next reaction; true if the method is then to throw.
bool Component::run(std::deque<Reaction> &queue) {
  if (queue.empty()) return false;
  // Copied and removed before its calls run: they can re-enter the same method, which then takes
  // the next reaction instead of repeating this one.
  Reaction r = queue.front();
  queue.pop_front();
  for (const Op &op : r.ops) m_world.execute(op, m_id);
  return r.throws;
}

// Logged before the reaction runs, so a call's entry precedes the results of the calls it
// triggers.
void Component::enter(int method, int message, uint64_t value) {
  m_world.record({Ev::Call, m_id, method, message, value, S_OK, 0});
  if (m_refs <= 0) m_world.record({Ev::Fault, m_id, kCalledUnreferenced, message, 0, S_OK, 0});
}

void Component::react() {
  // The exception is held back until the reference check below, so that a component dropped during
  // its own call is reported even if its reaction throws.
  bool throws = run(m_reactions);
  // Whatever the reaction released, the broker keeps the callee alive until its call returns.
  if (m_refs <= 0) m_world.record({Ev::Fault, m_id, kDroppedDuringCall, 0, 0, S_OK, 0});
  if (throws) throw std::runtime_error("component failure");
}

// The value is written after the reaction, so a throwing publisher leaves the output untouched.
// The seed combines component, message and kind, and the value is filled in even when the profile
// returns a failure code.
HRESULT Component::OnGet(VK vk, int message, void *out) {
  enter(getMethod(vk), message, 0);
  react();
  publisherFill(vk, getSeed(m_id, message, vk), out, m_palette);
  return m_profile.getHr;
}

HRESULT Component::OnPut(VK vk, int message, void *value) {
  enter(putMethod(vk), message, putDigest(vk, value));
  // Arrays and strings must arrive at the address that execute passed in; a different one means
  // the broker handed over a copy. This is compared before react, whose nested puts set
  // putArgument for themselves.
  if ((vk == VK::Histogram || vk == VK::Matrix) && value != m_world.putArgument)
    m_world.record({Ev::Fault, m_id, kArrayCopied, message, 0, S_OK, 0});
  if (vk == VK::String && value != m_world.putArgument)
    m_world.record({Ev::Fault, m_id, kStringCopied, message, 0, S_OK, 0});
  react();
  return m_profile.putHr;
}

HRESULT Component::CollabReceiveMessage(int message) {
  enter(kReceive, message, 0);
  react();
  return m_profile.receiveHr;
}

HRESULT Extension::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ICollabExtension)) return E_NOINTERFACE;
  *ppv = static_cast<ICollabExtension *>(this);
  AddRef();
  return S_OK;
}

ULONG Extension::Release() {
  // Every extension reports under the shared kExtension caller, so its own id goes into the
  // event's message position.
  if (m_refs <= 0) {
    m_world.record({Ev::Fault, kExtension, kOverReleased, m_id, 0, S_OK, 0});
    return 0;
  }
  return static_cast<ULONG>(--m_refs);
}

// Logs whether the broker passed its own pointer under the right interface id, then runs the
// scripted calls back into it. The entry is written first and so exists even if the script throws.
HRESULT Extension::AttachCollaborator(REFIID riid, IUnknown *pCollaborator) {
  bool right = IsEqualIID(riid, IID_ICollaborator) &&
               pCollaborator == static_cast<IUnknown *>(m_world.broker());
  m_world.record({Ev::ExtAttach, m_id, 0, 3000, right ? 1u : 0u, m_script.attachHr, 0});
  if (m_refs <= 0) m_world.record({Ev::Fault, kExtension, kCalledUnreferenced, m_id, 0, S_OK, 0});
  for (const Op &op : m_script.attachOps) m_world.execute(op, kExtension);
  if (m_script.attachThrows) throw std::runtime_error("extension failure");
  return m_script.attachHr;
}

// Makes a recognizable cookie for a target with no subscription: component 0 gives 0xFFFFFF02, or
// 0xFFFFFF03 as a callback, and the null target gives 0xFFFFFF00. Values stay distinct up to
// component 126.
uint32_t bogusCookie(const Target &t) {
  return 0xFFFFFF00u | static_cast<uint32_t>((t.comp + 1) * 2 + (t.asCallback ? 1 : 0));
}

// A placed component lies in the mapped reservation, so its destructor alone is run and munmap
// returns the memory.
void LiveWorld::Destroy::operator()(Component *c) const {
  if (placed)
    c->~Component();
  else
    delete c;
}

LiveWorld::LiveWorld(bool farApart) {
  int first = 0;
  if (farApart) {
    // One reservation of 8 GiB, in which the first 4 GiB boundary and the one after it get a
    // usable page each: two objects whose addresses differ only above bit 31 and whose low 32
    // bits are zero, as the null pointer's are.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t apart = size_t{1} << 32;
    m_placement.size = 2 * apart;
    m_placement.base = mmap(nullptr, m_placement.size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m_placement.base == MAP_FAILED) throw std::runtime_error("cannot reserve 8 GiB of address space");
    // Rounds up to the next multiple of 4 GiB: base 0x7F1234567000 gives 0x7F1300000000. As this
    // moves by less than 4 GiB, the page at a + apart still falls inside the 8 GiB reservation.
    char *a = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(m_placement.base) + apart - 1) & ~(apart - 1));
    if (mprotect(a, page, PROT_READ | PROT_WRITE) != 0 || mprotect(a + apart, page, PROT_READ | PROT_WRITE) != 0)
      throw std::runtime_error("mprotect failed");
    static_assert(sizeof(Component) <= 4096, "a component fits a page");
    m_components.emplace_back(new (a) Component(*this, 0), Destroy{true});
    m_components.emplace_back(new (a + apart) Component(*this, 1), Destroy{true});
    // The loop goes on at 2 so that each component's id equals its index in m_components.
    first = 2;
  }
  for (int i = first; i < kComponents; ++i) m_components.emplace_back(new Component(*this, i), Destroy{false});
  stageExtensionClass(this);
  createBroker();
}

LiveWorld::~LiveWorld() {
  // If the client reference was already given up, the broker must not be touched again. Otherwise
  // it goes first, while the components it may still release exist.
  if (m_broker && !m_clientReleased) {
    m_broker->Shutdown();
    m_broker->Release();
  }
  stageExtensionClass(nullptr);
  // Has to precede munmap, because the destructors of placed components run inside that mapping.
  m_components.clear();
  if (m_placement.base) munmap(m_placement.base, m_placement.size);
}

void LiveWorld::createBroker() {
  IClassFactory *factory = nullptr;
  HRESULT hr = DllGetClassObject(CLSID_Collaborator, IID_IClassFactory, reinterpret_cast<void **>(&factory));
  if (FAILED(hr) || !factory) throw std::runtime_error("DllGetClassObject failed");
  void *p = nullptr;
  hr = factory->CreateInstance(nullptr, IID_ICollaborator, &p);
  factory->Release();
  if (FAILED(hr) || !p) throw std::runtime_error("CreateInstance failed");
  m_broker = static_cast<ICollaborator *>(p);
}

// The broker stays reachable for the calls made while it is torn down.
ULONG LiveWorld::destroyBroker() {
  // Set before the release so that a ReleaseBroker reaction running during teardown does not
  // release the client's reference a second time.
  m_clientReleased = true;
  ULONG left = m_broker->Release();
  m_broker = nullptr;
  m_clientReleased = false;
  return left;
}

// One broker lives at a time, and the module counts nothing else: the lock count tells whether it
// is still there.
bool LiveWorld::endCall() {
  // Does nothing unless a ReleaseBroker Op ran. execute leaves m_broker set in that case because
  // outer broker calls may still be in progress.
  if (!m_clientReleased || !m_broker) return false;
  if (DllCanUnloadNow() != S_OK) record({Ev::Fault, kTopLevel, kBrokerOutlived, 0, 0, S_OK, 0});
  m_broker = nullptr;
  m_clientReleased = false;
  return true;
}

IUnknown *LiveWorld::pointerOf(const Target &t) {
  return t.comp < 0 ? nullptr : component(t.comp).pointer(t.asCallback);
}

// Cookies are keyed by address, so both roles of a Single component share one entry, while a Split
// component has one for each.
uint32_t LiveWorld::cookieFor(const Target &t) {
  auto it = m_cookies.find(pointerOf(t));
  return it == m_cookies.end() ? bogusCookie(t) : it->second;
}

std::vector<Event> LiveWorld::takeEvents() {
  std::vector<Event> out;
  out.swap(m_events);
  return out;
}

HRESULT LiveWorld::createExtension(REFIID riid, void **ppv) {
  *ppv = nullptr;
  if (!m_script.creatable) return m_script.createHr;
  // The id is the index in m_extensions. The vector holds owning pointers, so objects keep their
  // address as it grows and outlive their last Release.
  int id = static_cast<int>(m_extensions.size());
  m_extensions.push_back(std::make_unique<Extension>(*this, id, m_script));
  record({Ev::ExtCreate, id, 0, 3000, 0, S_OK, 0});
  return m_extensions.back()->QueryInterface(riid, ppv);
}

static HRESULT getMember(ICollaborator *b, VK vk, int m, void *out) {
  switch (vk) {
    case VK::Value: return b->CollabPublisherGetValue(m, static_cast<int *>(out));
    case VK::Rect: return b->CollabPublisherGetRect(m, static_cast<tagTrect *>(out));
    case VK::Palette: return b->CollabPublisherGetPalette(m, static_cast<tagThtPalette *>(out));
    case VK::Pixel: return b->CollabPublisherGetPixel(m, static_cast<tagTPixel *>(out));
    case VK::Point: return b->CollabPublisherGetPoint(m, static_cast<tagPOINT *>(out));
    case VK::Tonemap: return b->CollabPublisherGetTonemap(m, static_cast<tagTtoneMap *>(out));
    case VK::TransformMap: return b->CollabPublisherGetTransformMap(m, static_cast<tagTransformMap *>(out));
    case VK::Histogram: return b->CollabPublisherGetHistogram(m, static_cast<int *>(out));
    case VK::Matrix: return b->CollabPublisherGetMatrix(m, static_cast<double *>(out));
    case VK::String: return b->CollabPublisherGetString(m, static_cast<BSTR *>(out));
    case VK::Table: return b->CollabPublisherGetTable(m, static_cast<tagINVTABLE *>(out));
    case VK::LogPalette: return b->CollabPublisherGetLogPalette(m, static_cast<tagLOGPALETTE **>(out));
  }
  return E_UNEXPECTED;
}

// Copies the bytes out instead of casting the raw buffer, which avoids aliasing problems.
template <class T> static T as(const Storage &s) {
  T v;
  std::memcpy(&v, s.bytes, sizeof v);
  return v;
}

// Histogram and Matrix pass the address of the storage itself, which lets OnPut detect a copy; the
// other kinds go by value. TransformMap and LogPalette have no put method, so they return
// E_UNEXPECTED without reaching the broker.
static HRESULT putMember(ICollaborator *b, VK vk, int m, Storage &s) {
  switch (vk) {
    case VK::Value: return b->CollabPublisherPutValue(m, as<int>(s));
    case VK::Rect: return b->CollabPublisherPutRect(m, as<tagTrect>(s));
    case VK::Palette: return b->CollabPublisherPutPalette(m, as<tagThtPalette>(s));
    case VK::Pixel: return b->CollabPublisherPutPixel(m, as<tagTPixel>(s));
    case VK::Point: return b->CollabPublisherPutPoint(m, as<tagPOINT>(s));
    case VK::Tonemap: return b->CollabPublisherPutTonemap(m, as<tagTtoneMap>(s));
    case VK::Histogram: return b->CollabPublisherPutHistogram(m, reinterpret_cast<int *>(s.bytes));
    case VK::Matrix: return b->CollabPublisherPutMatrix(m, reinterpret_cast<double *>(s.bytes));
    case VK::String: return b->CollabPublisherPutString(m, as<BSTR>(s));
    case VK::Table: return b->CollabPublisherPutTable(m, as<tagINVTABLE>(s));
    case VK::TransformMap:
    case VK::LogPalette: break;
  }
  return E_UNEXPECTED;
}

Event LiveWorld::execute(const Op &op, int caller) {
  ICollaborator *b = m_broker;
  IUnknown *p = pointerOf(op.target);
  Event r{Ev::Result, caller, static_cast<int>(op.kind), op.message, 0, S_OK, 0};
  if (b == nullptr) return r;  // a reaction that runs after the broker has gone
  // The result is recorded after the call returns, so nested results appear before the outer one
  // and carry a greater depth.
  r.depth = m_depth++;
  switch (op.kind) {
    case OpKind::ReleaseBroker:
      if (!m_clientReleased) {
        // Set before Release, which can run reactions that reach this case again; the client's
        // reference is given up once.
        m_clientReleased = true;
        b->Release();
        // The broker holds itself while this call into it runs: it must still be there.
        if (DllCanUnloadNow() == S_OK) record({Ev::Fault, caller, kBrokerGone, 0, 0, S_OK, 0});
      }
      break;
    case OpKind::AddRefRelease:
      b->AddRef();
      b->Release();
      break;
    case OpKind::Initialize: r.hr = b->Initialize(p); break;
    case OpKind::Shutdown: r.hr = b->Shutdown(); break;
    case OpKind::Subscribe:
    case OpKind::SubscribeAndUpdate: {
      // A recognizable preset shows in the event whether the broker wrote a cookie at all.
      ULONG cookie = 0xCCCCCCCC;
      r.hr = op.kind == OpKind::Subscribe ? b->CollabSubscribe(op.message, p, &cookie)
                                          : b->CollabSubscribeAndUpdate(op.message, p, &cookie);
      r.cookie = static_cast<uint32_t>(cookie);
      // Stored after the call and even on failure. A cancel issued from a callback during this
      // subscription therefore still uses the target's previous cookie or the bogus one.
      m_cookies[p] = r.cookie;
      break;
    }
    case OpKind::Cancel:
      r.cookie = cookieFor(op.target);
      r.hr = b->CollabCancelSubscription(op.message, r.cookie);
      break;
    case OpKind::CancelAll:
      r.cookie = cookieFor(op.target);
      r.hr = b->CollabCancelSubscriptionAll(r.cookie);
      break;
    case OpKind::Publish: r.hr = b->CollabPublish(op.message, p); break;
    case OpKind::UnPublish: r.hr = b->CollabUnPublish(op.message); break;
    case OpKind::RemoveAsPublisher: r.hr = b->CollabRemoveAsPublisher(p); break;
    case OpKind::Post: r.hr = b->CollabPostMessage(op.message); break;
    case OpKind::Get: {
      auto s = std::make_unique<Storage>();
      // With the output preset, the digest reveals whether a failed get left the memory alone.
      presetSentinel(op.vk, *s);
      r.hr = getMember(b, op.vk, op.message, s->bytes);
      r.value = callerDigest(op.vk, s->bytes);
      break;
    }
    case OpKind::Put: {
      auto s = std::make_unique<Storage>();
      buildPut(op.vk, op.seed, *s);
      // Puts can nest, so the outer argument is saved here and restored after the call for the
      // checks in OnPut.
      const void *saved = putArgument;
      putArgument = op.vk == VK::String ? static_cast<const void *>(as<BSTR>(*s)) : s->bytes;
      r.hr = putMember(b, op.vk, op.message, *s);
      putArgument = saved;
      if (op.vk == VK::String) SysFreeString(as<BSTR>(*s));
      break;
    }
  }
  --m_depth;
  record(r);
  return r;
}

namespace {

// The class object of the staged extension class: creations go to the world of the run.
class ExtensionFactory final : public IClassFactory {
 public:
  LiveWorld *world = nullptr;
  // Adds no reference, as the object is static and its counts are constants.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory *>(this);
    return S_OK;
  }
  // Static storage: the count does not decide its life.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // With no world staged, the class behaves as if it were not registered.
    return world ? world->createExtension(riid, ppv) : REGDB_E_CLASSNOTREG;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ExtensionFactory g_extensionFactory;
DWORD g_extensionRegistration = 0;

}  // namespace

// Registers the factory once and afterwards merely switches its world; null revokes it. There is
// one world pointer for the process, so destroying any LiveWorld unstages the class, and worlds
// must not overlap.
void stageExtensionClass(LiveWorld *world) {
  g_extensionFactory.world = world;
  if (world && g_extensionRegistration == 0) {
    CoRegisterClassObject(CLSID_CollabExtension, &g_extensionFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                          &g_extensionRegistration);
  } else if (!world && g_extensionRegistration != 0) {
    CoRevokeClassObject(g_extensionRegistration);
    g_extensionRegistration = 0;
  }
}

}  // namespace collabmodel
