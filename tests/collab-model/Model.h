// The reference model: what the broker must do, written as its rules over plain values, one
// member per interface method. It predicts, for each call from outside, every call the broker
// makes on the components (in order, with messages and values), every result and cookie, and the
// references the broker holds once the call has returned.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <vector>
#include "Live.h"
#include "Ops.h"

namespace collabmodel {

class Model {
 public:
  // pointers: each component's identity and callback pointer values (compared, never called).
  Model(std::vector<uintptr_t> identity, std::vector<uintptr_t> callback);

  // One call from outside. liveEvents is the live run's record of the same call: the model takes
  // from it only the cookie values that the broker chose, and checks them.
  std::vector<Event> run(const Op &op, const std::vector<Event> &liveEvents);
  // Whether the broker is gone after the last run: the client gave up its reference inside it.
  bool brokerGone() const { return m_gone; }
  // The client's last Release outside any call.
  void destroyBroker();

  void arm(int comp, const Reaction &r) { m_components[static_cast<size_t>(comp)].onCallback.push_back(r); }
  void armQuery(int comp, const Reaction &r) { m_components[static_cast<size_t>(comp)].onQuery.push_back(r); }
  void disarm(int comp) {
    m_components[static_cast<size_t>(comp)].onCallback.clear();
    m_components[static_cast<size_t>(comp)].onQuery.clear();
  }
  void setExtensionScript(const ExtensionScript &s) { m_script = s; }

  // References the broker holds now.
  long componentRefs(int comp) const;
  long extensionRefs(int instance) const { return instance == m_extension ? 1 : 0; }
  int extensionsCreated() const { return m_extensionsMade; }

 private:
  struct Component {
    uintptr_t identity, callback;  // callback: the pointer QueryInterface gives, if it gives one
    std::deque<Reaction> onCallback, onQuery;
  };
  // One subscription: the pointer as passed, its cookie, and the component called through it.
  struct Subscription {
    uintptr_t pointer;
    uint32_t cookie;
    int callee;      // -1: the object offered no callback; never called
    bool confirmed;  // the call that made it has returned and its cookie was checked
    bool cancelled = false;
  };
  // A message's publisher and its subscribers, the most recent first. Shutdown drops the whole
  // record: a call still working on it calls nobody through it any more.
  struct Message {
    int publisher = -1;
    std::vector<std::shared_ptr<Subscription>> subscribers;
    bool dropped = false;
  };
  using MessagePtr = std::shared_ptr<Message>;

  Event call(const Op &op, int caller);

  // The interface methods.
  HRESULT Initialize(const Target &device);
  HRESULT Shutdown();
  HRESULT Subscribe(int message, const Target &t, bool update, Event &result);
  HRESULT Cancel(int message, uint32_t cookie);
  HRESULT CancelAll(uint32_t cookie);
  HRESULT Publish(int message, const Target &t);
  HRESULT UnPublish(int message);
  HRESULT RemoveAsPublisher(const Target &t);
  HRESULT Post(int message);
  HRESULT Get(int message, VK vk, uint64_t &digest);
  HRESULT Put(int message, VK vk, uint32_t seed);

  // The component's side: its method runs its next reaction; true if it threw.
  bool calledBack(int comp, int method, int message, uint64_t value);
  // QueryInterface for ICollaboratorCallback on the object (a null one is not asked): the
  // component to call through, or -1 when it offers none or throws.
  int askForCallback(const Target &t);
  void attachExtension();
  void tellSubscribers(const MessagePtr &msg, int message);
  void releaseEverything();
  MessagePtr messageOrNull(int message) const;

  uintptr_t pointerOf(const Target &t) const;
  uint32_t cookieFor(const Target &t) const;
  uint32_t cookieNow(uintptr_t ptr) const;
  void settleCookie(const Target &t, const std::shared_ptr<Subscription> &made, Event &result);
  void emit(const Event &e) { m_events.push_back(e); }

  std::vector<Component> m_components;
  std::map<int, MessagePtr> m_table;
  int m_guardedCalls = 0;
  int m_device = -1;
  ExtensionScript m_script;
  int m_extension = -1;  // the instance the broker holds
  bool m_attached = false;
  int m_extensionsMade = 0;
  bool m_clientReleased = false;
  bool m_gone = false;
  std::map<uintptr_t, uint32_t> m_cookies;  // the cookie each pointer was last given
  std::vector<Event> m_events;
  int m_depth = 0;  // calls under way
  const std::vector<Event> *m_live = nullptr;
};

}  // namespace collabmodel
