#include "Model.h"
#include <optional>

namespace collabmodel {

namespace {
constexpr uint32_t kPending = 0xFFFFFFFFu;
constexpr int kDepthLimit = 50;
}  // namespace

Model::Model(std::vector<uintptr_t> identity, std::vector<uintptr_t> callback)
    : m_identity(std::move(identity)), m_callback(std::move(callback)), m_reactions(m_identity.size()) {}

std::vector<Event> Model::run(const Op &op, const std::vector<Event> &liveEvents) {
  m_live = &liveEvents;
  m_events.clear();
  execute(op, kTopLevel);
  m_live = nullptr;
  return std::move(m_events);
}

std::vector<Event> Model::destroyBroker() {
  // Destruction without Shutdown releases the device object, the extension and every list.
  dropAll();
  m_sti = -1;
  m_extension = -1;
  m_extensionAttached = false;
  m_depth = 0;
  return {};
}

long Model::componentRefs(int comp) const {
  long n = m_sti == comp ? 1 : 0;
  for (const auto &kv : m_table) {
    if (kv.second->publisher == comp) ++n;
    for (const auto &e : kv.second->entries)
      if (e->callback == comp) ++n;
  }
  return n;
}

long Model::extensionRefs(int instance) const { return instance == m_extension ? 1 : 0; }

int Model::callbackOf(const Target &t) const {
  if (t.comp < 0 || profileOf(t.comp).kind == Kind::NoCallback) return -1;
  return t.comp;
}

uintptr_t Model::pointerOf(const Target &t) const {
  if (t.comp < 0) return 0;
  size_t i = static_cast<size_t>(t.comp);
  return t.asCallback && profileOf(t.comp).kind == Kind::Split ? m_callback[i] : m_identity[i];
}

uint32_t Model::cookieFor(const Target &t) const {
  auto it = m_cookies.find(pointerOf(t));
  return it == m_cookies.end() ? bogusCookie(t) : it->second;
}

uint32_t Model::adoptCookie(const Target &) {
  size_t at = m_events.size();
  if (m_live && at < m_live->size()) {
    const Event &e = (*m_live)[at];
    if (e.type == Ev::Result && (e.what == int(OpKind::Subscribe) || e.what == int(OpKind::SubscribeAndUpdate)))
      return e.cookie;
  }
  return 0;  // the runs have parted already; the comparison reports it
}

bool Model::enterCall() {
  if (m_depth + 1 > kDepthLimit) return false;
  ++m_depth;
  return true;
}

void Model::call(int comp, int method, int message, uint64_t value) {
  emit({Ev::Call, comp, method, message, value, S_OK, 0});
  auto &q = m_reactions[static_cast<size_t>(comp)];
  if (!q.empty()) {
    std::vector<Op> ops = q.front();
    q.pop_front();
    for (const Op &op : ops) execute(op, comp);
  }
}

void Model::notify(const std::shared_ptr<List> &list, int message) {
  // Entries present when the pass starts, in order; one removed before its turn is not called
  // and one added meanwhile is not part of this pass.
  std::vector<std::shared_ptr<Entry>> pass = list->entries;
  for (const auto &e : pass)
    if (e->alive && e->callback >= 0) call(e->callback, kReceive, message, 0);
}

std::shared_ptr<Model::List> Model::findOrMake(int message) {
  auto &slot = m_table[message];
  if (!slot) slot = std::make_shared<List>();
  return slot;
}

void Model::setPublisher(List &list, const Target &t) { list.publisher = callbackOf(t); }

void Model::removeSubscriber(List &list, uint32_t cookie) {
  for (auto it = list.entries.begin(); it != list.entries.end(); ++it) {
    if ((*it)->cookie == cookie) {
      (*it)->alive = false;
      list.entries.erase(it);
      return;
    }
  }
}

void Model::dropAll() {
  for (auto &kv : m_table) {
    for (auto &e : kv.second->entries) e->alive = false;
    kv.second->entries.clear();
    kv.second->publisher = -1;
    kv.second->alive = false;
  }
  m_table.clear();
}

void Model::extensionHook() {
  // An extension kept from a failed attachment is released before the next attempt.
  m_extension = -1;
  if (!m_script.creatable) return;
  int id = m_extensionsCreated++;
  m_extension = id;
  emit({Ev::ExtCreate, id, 0, 3000, 0, S_OK, 0});
  emit({Ev::ExtAttach, id, 0, 3000, 1, m_script.attachHr, 0});
  for (const Op &op : m_script.attachOps) execute(op, kExtension);
  // Attached only if the object is still the one held: a Shutdown or a nested attempt from
  // inside AttachCollaborator has dropped it.
  if (SUCCEEDED(m_script.attachHr) && m_extension == id) m_extensionAttached = true;
}

Event Model::execute(const Op &op, int caller) {
  Event r{Ev::Result, caller, static_cast<int>(op.kind), op.message, 0, S_OK, 0};
  const int m = op.message;
  switch (op.kind) {
    case OpKind::Initialize: m_sti = op.target.comp; break;
    case OpKind::Shutdown:
      m_extension = -1;
      m_extensionAttached = false;
      dropAll();
      break;
    case OpKind::Subscribe:
    case OpKind::SubscribeAndUpdate: {
      std::shared_ptr<List> list = findOrMake(m);
      const uintptr_t ptr = pointerOf(op.target);
      std::optional<uint32_t> known;
      for (const auto &kv : m_table)
        for (const auto &e : kv.second->entries)
          if (e->pointer == ptr && e->confirmed) known = e->cookie;
      std::shared_ptr<Entry> made;
      bool duplicate = false;
      for (const auto &e : list->entries) duplicate = duplicate || e->pointer == ptr;
      if (!duplicate) {
        // Until the call returns the cookie is a guess: the one this pointer had before.
        auto guess = m_cookies.find(ptr);
        uint32_t provisional = known ? *known : guess != m_cookies.end() ? guess->second : kPending;
        made = std::make_shared<Entry>(Entry{ptr, provisional, callbackOf(op.target), known.has_value()});
        list->entries.insert(list->entries.begin(), made);
      }
      if (op.kind == OpKind::SubscribeAndUpdate && list->publisher >= 0 &&
          m_callback[static_cast<size_t>(list->publisher)] != ptr && callbackOf(op.target) >= 0)
        call(callbackOf(op.target), kReceive, m, 0);
      uint32_t cookie = adoptCookie(op.target);
      // A nested subscription of the same pointer may have confirmed the cookie meanwhile.
      if (!known && made && made->confirmed) known = made->cookie;
      if (known && cookie != *known) emit({Ev::Fault, op.target.comp, kCookieChanged, m, 0, S_OK, cookie});
      if (!known) {
        for (const auto &kv : m_table)
          for (const auto &e : kv.second->entries)
            if (e->pointer != ptr && e->confirmed && e->cookie == cookie)
              emit({Ev::Fault, op.target.comp, kCookieReused, m, 0, S_OK, cookie});
      }
      for (const auto &kv : m_table)
        for (const auto &e : kv.second->entries)
          if (e->pointer == ptr && !e->confirmed) {
            e->cookie = cookie;
            e->confirmed = true;
          }
      if (made) {
        made->cookie = cookie;
        made->confirmed = true;
      }
      m_cookies[ptr] = cookie;
      r.cookie = cookie;
      break;
    }
    case OpKind::Cancel: {
      r.cookie = cookieFor(op.target);
      auto it = m_table.find(m);
      if (it != m_table.end()) removeSubscriber(*it->second, r.cookie);
      break;
    }
    case OpKind::CancelAll: {
      r.cookie = cookieFor(op.target);
      std::vector<std::shared_ptr<List>> lists;
      for (auto &kv : m_table) lists.push_back(kv.second);
      for (auto &l : lists) removeSubscriber(*l, r.cookie);
      break;
    }
    case OpKind::Publish: {
      if (!enterCall()) {
        r.hr = E_FAIL;
        break;
      }
      auto it = m_table.find(m);
      if (it == m_table.end()) {
        findOrMake(m)->publisher = callbackOf(op.target);
      } else {
        std::shared_ptr<List> list = it->second;
        setPublisher(*list, op.target);
        notify(list, m);
      }
      --m_depth;
      break;
    }
    case OpKind::UnPublish: {
      auto it = m_table.find(m);
      if (it != m_table.end()) it->second->publisher = -1;
      break;
    }
    case OpKind::RemoveAsPublisher: {
      const uintptr_t ptr = pointerOf(op.target);
      for (auto &kv : m_table) {
        int p = kv.second->publisher;
        if (p >= 0 && m_callback[static_cast<size_t>(p)] == ptr) kv.second->publisher = -1;
      }
      break;
    }
    case OpKind::Post: {
      if (!enterCall()) {
        r.hr = E_FAIL;
        break;
      }
      if (m == 3000 && !m_extensionAttached) extensionHook();
      auto it = m_table.find(m);
      if (it != m_table.end()) {
        std::shared_ptr<List> list = it->second;
        if (list->publisher >= 0) call(list->publisher, kReceive, m, 0);
        if (list->alive) notify(list, m);
      }
      --m_depth;
      break;
    }
    case OpKind::Get: {
      auto it = m_table.find(m);
      int publisher = it == m_table.end() ? -1 : it->second->publisher;
      if (publisher < 0) {
        r.hr = S_FALSE;
        r.value = expectedGetDigest(op.vk, false, 0);
      } else {
        call(publisher, getMethod(op.vk), m, 0);
        r.hr = profileOf(publisher).getHr;
        r.value = expectedGetDigest(op.vk, true, getSeed(publisher, m, op.vk));
      }
      break;
    }
    case OpKind::Put: {
      if (!enterCall()) {
        r.hr = S_FALSE;
        break;
      }
      auto it = m_table.find(m);
      if (it == m_table.end()) {
        r.hr = S_FALSE;
      } else if (it->second->publisher >= 0) {
        call(it->second->publisher, putMethod(op.vk), m, expectedPutDigest(op.vk, op.seed));
        auto again = m_table.find(m);
        if (again != m_table.end()) {
          std::shared_ptr<List> list = again->second;
          notify(list, m);
        }
      }
      --m_depth;
      break;
    }
  }
  emit(r);
  return r;
}

}  // namespace collabmodel
