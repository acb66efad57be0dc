#include "Model.h"
#include <algorithm>

namespace collabmodel {

namespace {
constexpr int kMostGuardedCalls = 50;
}  // namespace

Model::Model(std::vector<uintptr_t> identity, std::vector<uintptr_t> callback) {
  for (size_t i = 0; i < identity.size(); ++i) m_components.push_back(Component{identity[i], callback[i], {}, {}});
}

std::vector<Event> Model::run(const Op &op, const std::vector<Event> &liveEvents) {
  m_live = &liveEvents;
  m_events.clear();
  m_gone = false;
  call(op, kTopLevel);
  // A client that gave up the last reference inside the call: the broker goes as the call returns.
  if (m_clientReleased) {
    releaseEverything();
    m_clientReleased = false;
    m_gone = true;
  }
  m_live = nullptr;
  return std::move(m_events);
}

void Model::destroyBroker() { releaseEverything(); }

// Destruction without Shutdown gives back the device object, the extension and every list.
void Model::releaseEverything() {
  m_device = -1;
  Shutdown();
  m_guardedCalls = 0;
}

long Model::componentRefs(int comp) const {
  long n = m_device == comp ? 1 : 0;
  for (const auto &kv : m_table) {
    if (kv.second->publisher == comp) ++n;
    for (const auto &s : kv.second->subscribers) n += s->callee == comp ? 1 : 0;
  }
  return n;
}

uintptr_t Model::pointerOf(const Target &t) const {
  if (t.comp < 0) return 0;
  const Component &c = m_components[static_cast<size_t>(t.comp)];
  return t.asCallback && profileOf(t.comp).kind == Kind::Split ? c.callback : c.identity;
}

uint32_t Model::cookieFor(const Target &t) const {
  auto it = m_cookies.find(pointerOf(t));
  return it == m_cookies.end() ? bogusCookie(t) : it->second;
}

Model::MessagePtr Model::messageOrNull(int message) const {
  auto it = m_table.find(message);
  return it == m_table.end() ? nullptr : it->second;
}

bool Model::calledBack(int comp, int method, int message, uint64_t value) {
  emit({Ev::Call, comp, method, message, value, S_OK, 0});
  auto &queue = m_components[static_cast<size_t>(comp)].onCallback;
  if (queue.empty()) return false;
  Reaction r = queue.front();
  queue.pop_front();
  for (const Op &op : r.ops) call(op, comp);
  return r.throws;
}

int Model::askForCallback(const Target &t) {
  if (t.comp < 0) return -1;
  emit({Ev::Call, t.comp, kQuery, 0, 0, S_OK, 0});
  auto &queue = m_components[static_cast<size_t>(t.comp)].onQuery;
  bool threw = false;
  if (!queue.empty()) {
    Reaction r = queue.front();
    queue.pop_front();
    for (const Op &op : r.ops) call(op, t.comp);
    threw = r.throws;
  }
  if (threw || profileOf(t.comp).kind == Kind::NoCallback) return -1;
  return t.comp;
}

// A pass over the subscribers present when it starts, the most recent first: one cancelled before
// its turn is not called, one added meanwhile waits for the next pass. A subscriber's result, or
// its exception, changes nothing.
void Model::tellSubscribers(const MessagePtr &msg, int message) {
  std::vector<std::shared_ptr<Subscription>> pass = msg->subscribers;
  for (const auto &s : pass)
    if (!s->cancelled && s->callee >= 0) calledBack(s->callee, kReceive, message, 0);
}

Event Model::call(const Op &op, int caller) {
  Event r{Ev::Result, caller, static_cast<int>(op.kind), op.message, 0, S_OK, 0};
  r.depth = m_depth++;
  switch (op.kind) {
    case OpKind::Initialize: r.hr = Initialize(op.target); break;
    case OpKind::Shutdown: r.hr = Shutdown(); break;
    case OpKind::Subscribe: r.hr = Subscribe(op.message, op.target, false, r); break;
    case OpKind::SubscribeAndUpdate: r.hr = Subscribe(op.message, op.target, true, r); break;
    case OpKind::Cancel:
      r.cookie = cookieFor(op.target);
      r.hr = Cancel(op.message, r.cookie);
      break;
    case OpKind::CancelAll:
      r.cookie = cookieFor(op.target);
      r.hr = CancelAll(r.cookie);
      break;
    case OpKind::Publish: r.hr = Publish(op.message, op.target); break;
    case OpKind::UnPublish: r.hr = UnPublish(op.message); break;
    case OpKind::RemoveAsPublisher: r.hr = RemoveAsPublisher(op.target); break;
    case OpKind::Post: r.hr = Post(op.message); break;
    case OpKind::Get: r.hr = Get(op.message, op.vk, r.value); break;
    case OpKind::Put: r.hr = Put(op.message, op.vk, op.seed); break;
    case OpKind::ReleaseBroker: m_clientReleased = true; break;
    case OpKind::AddRefRelease: break;  // the broker's count is its own business
  }
  --m_depth;
  emit(r);
  return r;
}

// The device object is only kept: the new one referenced, the old one let go.
HRESULT Model::Initialize(const Target &device) {
  m_device = device.comp;
  return S_OK;
}

// The extension goes (a later posting of 3000 makes a new one), then every message's record with
// its publisher and subscribers; the device object and the guarded calls under way stay.
HRESULT Model::Shutdown() {
  m_extension = -1;
  m_attached = false;
  std::map<int, MessagePtr> dropped;
  dropped.swap(m_table);
  for (auto &kv : dropped) {
    for (auto &s : kv.second->subscribers) s->cancelled = true;
    kv.second->subscribers.clear();
    kv.second->publisher = -1;
    kv.second->dropped = true;
  }
  return S_OK;
}

// The message gets a record without publisher if it has none. The object is added unless its
// pointer is already subscribed to the message, and asked for its callback only then; whatever
// its QueryInterface does, the message ends with one subscription per pointer. The update asks
// the object afresh and calls it alone, when the record it went into is still the message's and
// has a publisher other than the very pointer passed.
HRESULT Model::Subscribe(int message, const Target &t, bool update, Event &result) {
  MessagePtr &slot = m_table[message];
  if (!slot) slot = std::make_shared<Message>();
  MessagePtr msg = slot;
  const uintptr_t ptr = pointerOf(t);
  auto subscribed = [&] {
    return std::any_of(msg->subscribers.begin(), msg->subscribers.end(),
                       [&](const std::shared_ptr<Subscription> &s) { return s->pointer == ptr; });
  };
  std::shared_ptr<Subscription> made;
  if (!subscribed()) {
    int callee = askForCallback(t);
    // A subscription made from inside QueryInterface stands; this one is not made.
    if (!subscribed()) {
      made = std::make_shared<Subscription>(Subscription{ptr, cookieNow(ptr), callee, false});
      msg->subscribers.insert(msg->subscribers.begin(), made);
    }
  }
  if (update && messageOrNull(message) == msg && msg->publisher >= 0 &&
      m_components[static_cast<size_t>(msg->publisher)].callback != ptr) {
    int callee = askForCallback(t);
    if (callee >= 0) calledBack(callee, kReceive, message, 0);
  }
  settleCookie(t, made, result);
  return S_OK;
}

// The cookie of the subscription that the subscribe call under way makes, which a callback made
// before it returns (the update) may already cancel by: the one the pointer has where it is
// subscribed, else its value's low 32 bits, or the next value that no subscribed pointer holds.
// The call may hand out another one: the update may have cancelled this subscription, and a
// pointer subscribed nowhere any more takes a cookie afresh.
uint32_t Model::cookieNow(uintptr_t ptr) const {
  auto held = [&](auto &&match) {
    for (const auto &kv : m_table)
      for (const auto &s : kv.second->subscribers)
        if (match(*s)) return static_cast<const Subscription *>(s.get());
    return static_cast<const Subscription *>(nullptr);
  };
  if (const Subscription *s = held([&](const Subscription &x) { return x.pointer == ptr; })) return s->cookie;
  uint32_t cookie = static_cast<uint32_t>(ptr);
  while (held([&](const Subscription &x) { return x.cookie == cookie; })) ++cookie;
  return cookie;
}

// The broker's cookie for the pointer is taken from the live run, then checked: a pointer that
// is subscribed keeps its cookie, and a new one never gets the cookie of another subscribed
// pointer.
void Model::settleCookie(const Target &t, const std::shared_ptr<Subscription> &made, Event &result) {
  const uintptr_t ptr = pointerOf(t);
  uint32_t cookie = 0;
  size_t at = m_events.size();
  if (m_live && at < m_live->size()) {
    const Event &e = (*m_live)[at];
    if (e.type == Ev::Result && (e.what == int(OpKind::Subscribe) || e.what == int(OpKind::SubscribeAndUpdate)))
      cookie = e.cookie;
  }
  bool known = false;
  for (const auto &kv : m_table)
    for (const auto &s : kv.second->subscribers) {
      if (s == made || !s->confirmed) continue;
      if (s->pointer == ptr) {
        known = true;
        if (s->cookie != cookie) emit({Ev::Fault, t.comp, kCookieChanged, result.message, 0, S_OK, cookie});
      }
    }
  if (!known)
    for (const auto &kv : m_table)
      for (const auto &s : kv.second->subscribers)
        if (s->pointer != ptr && s->confirmed && s->cookie == cookie)
          emit({Ev::Fault, t.comp, kCookieReused, result.message, 0, S_OK, cookie});
  // What the calls under way made and the table still holds must be named by the cookie handed
  // out; one the update cancelled keeps the cookie it was made with.
  for (const auto &kv : m_table)
    for (const auto &s : kv.second->subscribers)
      if (s->pointer == ptr && !s->confirmed) {
        if (s->cookie != cookie) emit({Ev::Fault, t.comp, kCookieChanged, result.message, 0, S_OK, cookie});
        s->confirmed = true;
      }
  if (made) made->confirmed = true;
  m_cookies[ptr] = cookie;
  result.cookie = cookie;
}

// The most recent subscription with the cookie goes; the record and its publisher stay.
HRESULT Model::Cancel(int message, uint32_t cookie) {
  if (MessagePtr msg = messageOrNull(message)) {
    auto &subs = msg->subscribers;
    auto it = std::find_if(subs.begin(), subs.end(), [&](const std::shared_ptr<Subscription> &s) { return s->cookie == cookie; });
    if (it != subs.end()) {
      (*it)->cancelled = true;
      subs.erase(it);
    }
  }
  return S_OK;
}

HRESULT Model::CancelAll(uint32_t cookie) {
  std::vector<int> messages;
  for (const auto &kv : m_table) messages.push_back(kv.first);
  for (int m : messages) Cancel(m, cookie);
  return S_OK;
}

// A guarded call. A message nobody named gets a record with this publisher and nobody is called;
// otherwise the publisher is replaced (with null when the object offers no callback) and every
// subscriber is told, the publisher itself not.
HRESULT Model::Publish(int message, const Target &t) {
  if (m_guardedCalls == kMostGuardedCalls) return E_FAIL;
  ++m_guardedCalls;
  MessagePtr msg = messageOrNull(message);
  const bool named = msg != nullptr;
  if (!named) msg = m_table[message] = std::make_shared<Message>();
  int callee = askForCallback(t);
  if (!msg->dropped) msg->publisher = callee;
  if (named) tellSubscribers(msg, message);
  --m_guardedCalls;
  return S_OK;
}

HRESULT Model::UnPublish(int message) {
  if (MessagePtr msg = messageOrNull(message)) msg->publisher = -1;
  return S_OK;
}

// Only the very pointer that the publisher's QueryInterface gave matches.
HRESULT Model::RemoveAsPublisher(const Target &t) {
  const uintptr_t ptr = pointerOf(t);
  for (auto &kv : m_table) {
    int p = kv.second->publisher;
    if (p >= 0 && ptr != 0 && m_components[static_cast<size_t>(p)].callback == ptr) kv.second->publisher = -1;
  }
  return S_OK;
}

// The extension is made once per Shutdown: on the first posting of 3000 that finds it not
// attached, before the delivery, whether or not 3000 has a record.
void Model::attachExtension() {
  m_extension = -1;  // one kept from a failed attachment goes first
  if (!m_script.creatable) return;
  const int id = m_extensionsMade++;
  m_extension = id;
  emit({Ev::ExtCreate, id, 0, 3000, 0, S_OK, 0});
  emit({Ev::ExtAttach, id, 0, 3000, 1, m_script.attachHr, 0});
  for (const Op &op : m_script.attachOps) call(op, kExtension);
  // Attached only if it accepted and is still the object held: a Shutdown or a nested attempt
  // from inside the attachment has let it go.
  if (!m_script.attachThrows && SUCCEEDED(m_script.attachHr) && m_extension == id) m_attached = true;
}

// A guarded call: the publisher first, then the subscribers of the record found, whatever the
// publisher did to it.
HRESULT Model::Post(int message) {
  if (m_guardedCalls == kMostGuardedCalls) return E_FAIL;
  ++m_guardedCalls;
  if (message == 3000 && !m_attached) attachExtension();
  if (MessagePtr msg = messageOrNull(message)) {
    if (msg->publisher >= 0) calledBack(msg->publisher, kReceive, message, 0);
    tellSubscribers(msg, message);
  }
  --m_guardedCalls;
  return S_OK;
}

// Not guarded. The publisher's result comes back unchanged; one that throws has failed.
HRESULT Model::Get(int message, VK vk, uint64_t &digest) {
  MessagePtr msg = messageOrNull(message);
  const int publisher = msg ? msg->publisher : -1;
  digest = expectedGetDigest(vk, false, 0);
  if (publisher < 0) return S_FALSE;
  if (calledBack(publisher, getMethod(vk), message, 0)) return E_FAIL;
  digest = expectedGetDigest(vk, true, getSeed(publisher, message, vk));
  return profileOf(publisher).getHr;
}

// A guarded call: the publisher's answer is not looked at; afterwards the message's record, looked
// up again, tells its subscribers.
HRESULT Model::Put(int message, VK vk, uint32_t seed) {
  if (m_guardedCalls == kMostGuardedCalls) return S_FALSE;
  ++m_guardedCalls;
  HRESULT hr = S_OK;
  MessagePtr msg = messageOrNull(message);
  if (!msg) {
    hr = S_FALSE;
  } else if (msg->publisher >= 0) {
    calledBack(msg->publisher, putMethod(vk), message, expectedPutDigest(vk, seed));
    if (MessagePtr now = messageOrNull(message)) tellSubscribers(now, message);
  }
  --m_guardedCalls;
  return hr;
}

}  // namespace collabmodel
