// The live side of a run: counting test components and extension objects that record every call
// the broker makes on them and react with scripted broker calls of their own.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <vector>
#include "Ops.h"

namespace collabmodel {

class LiveWorld;

// A component. Kind Single: one pointer serves as IUnknown and ICollaboratorCallback. Kind Split:
// its IUnknown identity and its ICollaboratorCallback are different pointers over one count.
// Kind NoCallback: answers IUnknown only. The test owns its storage; the count records exactly
// what the broker holds.
class Component final : public CCallbackStub {
 public:
  Component(LiveWorld &world, int id);
  Component(const Component &) = delete;
  Component &operator=(const Component &) = delete;

  IUnknown *pointer(bool asCallback);
  ICollaboratorCallback *callbackPointer() { return this; }
  long refs() const { return m_refs; }
  // The next call of a callback method (CollabReceiveMessage, Get, Put) reacts so.
  void arm(const Reaction &r) { m_reactions.push_back(r); }
  // The next QueryInterface for ICollaboratorCallback reacts so, before it answers.
  void armQuery(const Reaction &r) { m_queryReactions.push_back(r); }
  // The next AddRef or Release reacts so, after the count has changed (an AddRef never throws:
  // its count would be wrong).
  void armOnAddRef(const Reaction &r) { m_addRefReactions.push_back(Reaction{r.ops, false}); }
  void armOnRelease(const Reaction &r) { m_releaseReactions.push_back(r); }
  void disarm() {
    m_reactions.clear();
    m_queryReactions.clear();
    m_addRefReactions.clear();
    m_releaseReactions.clear();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE CollabReceiveMessage(int message) override;

 private:
  struct Identity final : IUnknown {
    Component *outer = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override { return outer->QueryInterface(riid, ppv); }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer->Release(); }
  };

  void enter(int method, int message, uint64_t value);
  void react();
  bool run(std::deque<Reaction> &queue);
  HRESULT OnGet(VK vk, int message, void *out) override;
  HRESULT OnPut(VK vk, int message, void *value) override;

  LiveWorld &m_world;
  int m_id;
  Profile m_profile;
  Identity m_identity;
  long m_refs = 0;
  std::deque<Reaction> m_reactions;  // one entry per callback
  std::deque<Reaction> m_queryReactions, m_addRefReactions, m_releaseReactions;
  alignas(4) unsigned char m_palette[kPaletteBuffer + 4];
};

// What the staged extension class does on its next creation and attachment.
struct ExtensionScript {
  bool creatable = false;
  HRESULT createHr = REGDB_E_CLASSNOTREG;  // when not creatable
  HRESULT attachHr = S_OK;
  std::vector<Op> attachOps;  // broker calls that AttachCollaborator makes before it answers
  bool attachThrows = false;  // then throws instead of answering
};

class Extension final : public ICollabExtension {
 public:
  Extension(LiveWorld &world, int id, const ExtensionScript &script) : m_world(world), m_id(id), m_script(script) {}
  long refs() const { return m_refs; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE AttachCollaborator(REFIID riid, IUnknown *pCollaborator) override;

 private:
  LiveWorld &m_world;
  int m_id;
  ExtensionScript m_script;
  long m_refs = 0;
};

// The live broker with its components, its staged extension class and the event log.
class LiveWorld {
 public:
  // farApart: components 0 and 1 live exactly 4 GiB apart at addresses whose low 32 bits are
  // zero, so that their pointers agree in the low 32 bits with each other and with the null
  // pointer (what a cookie of a wider pointer must still tell apart).
  explicit LiveWorld(bool farApart = false);
  ~LiveWorld();
  LiveWorld(const LiveWorld &) = delete;
  LiveWorld &operator=(const LiveWorld &) = delete;

  // Creates a fresh broker through the module's class factory (a failure ends the run).
  void createBroker();
  // The last Release: destroys the broker without Shutdown. Returns what Release returned.
  ULONG destroyBroker();
  ICollaborator *broker() const { return m_broker; }
  // After a call from outside: whether the client gave up its reference inside it. The broker
  // must then be gone (a fault is recorded otherwise), and the world has none until createBroker.
  bool endCall();

  Event execute(const Op &op, int caller);
  Component &component(int i) { return *m_components[static_cast<size_t>(i)]; }
  IUnknown *pointerOf(const Target &t);
  uint32_t cookieFor(const Target &t);
  void record(const Event &e) { m_events.push_back(e); }
  std::vector<Event> takeEvents();

  void setExtensionScript(const ExtensionScript &s) { m_script = s; }
  const ExtensionScript &extensionScript() const { return m_script; }
  HRESULT createExtension(REFIID riid, void **ppv);
  const std::vector<std::unique_ptr<Extension>> &extensions() const { return m_extensions; }

  // Arrays and strings of the Put under way, to prove that they reach the publisher uncopied.
  const void *putArgument = nullptr;

 private:
  ICollaborator *m_broker = nullptr;
  bool m_clientReleased = false;  // the world's reference is given back; m_broker is borrowed
  struct Placement {
    void *base = nullptr;
    size_t size = 0;
  };
  struct Destroy {
    bool placed = false;
    void operator()(Component *c) const;
  };
  std::vector<std::unique_ptr<Component, Destroy>> m_components;
  Placement m_placement;
  std::vector<std::unique_ptr<Extension>> m_extensions;
  ExtensionScript m_script;
  std::map<IUnknown *, uint32_t> m_cookies;
  std::vector<Event> m_events;
  int m_depth = 0;  // calls of execute under way
};

// Bogus cookies for pointers that never subscribed: far from any value the broker hands out
// for a live pointer.
uint32_t bogusCookie(const Target &t);

// Stages the extension class in the host COM class table for the run of a LiveWorld.
void stageExtensionClass(LiveWorld *world);

}  // namespace collabmodel
