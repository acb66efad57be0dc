// The reference model: the broker's rules, written out plainly over value types, predicting the
// calls, results and held references of a live run.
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

  // One top-level operation. liveEvents is the live run's record of the same step: the model
  // takes from it only the cookie values that the broker chose, and checks them.
  std::vector<Event> run(const Op &op, const std::vector<Event> &liveEvents);
  std::vector<Event> destroyBroker();
  void arm(int comp, const std::vector<Op> &ops) { m_reactions[static_cast<size_t>(comp)].push_back(ops); }
  void disarm(int comp) { m_reactions[static_cast<size_t>(comp)].clear(); }
  void setExtensionScript(const ExtensionScript &s) { m_script = s; }

  // References the broker holds now.
  long componentRefs(int comp) const;
  long extensionRefs(int instance) const;
  int extensionsCreated() const { return m_extensionsCreated; }

 private:
  struct Entry {
    uintptr_t pointer;
    uint32_t cookie;
    int callback;  // component, or -1
    bool confirmed;  // cookie is the broker's (else a guess until the subscribe call returns)
    bool alive = true;
  };
  struct List {
    int publisher = -1;
    std::vector<std::shared_ptr<Entry>> entries;  // front = most recent
    bool alive = true;
  };

  Event execute(const Op &op, int caller);
  void call(int comp, int method, int message, uint64_t value);
  void notify(const std::shared_ptr<List> &list, int message);
  std::shared_ptr<List> findOrMake(int message);
  void addSubscriber(List &list, const Target &t, uint32_t cookie);
  void removeSubscriber(List &list, uint32_t cookie);
  void setPublisher(List &list, const Target &t);
  int callbackOf(const Target &t) const;
  uintptr_t pointerOf(const Target &t) const;
  uint32_t cookieFor(const Target &t) const;
  uint32_t adoptCookie(const Target &t);
  bool enterCall();
  void extensionHook();
  void dropAll();
  void emit(const Event &e) { m_events.push_back(e); }

  std::vector<uintptr_t> m_identity, m_callback;
  std::vector<std::deque<std::vector<Op>>> m_reactions;
  std::map<int, std::shared_ptr<List>> m_table;
  int m_depth = 0;
  int m_sti = -1;
  ExtensionScript m_script;
  bool m_extensionAttached = false;
  int m_extension = -1;  // instance the broker holds
  int m_extensionsCreated = 0;
  std::map<uintptr_t, uint32_t> m_cookies;
  std::vector<Event> m_events;
  const std::vector<Event> *m_live = nullptr;
};

}  // namespace collabmodel
