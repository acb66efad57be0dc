// Randomized model-based test of the broker: long random sequences of every broker operation,
// with callbacks and QueryInterface calls that call the broker themselves, throw, or give up the
// client's last reference to it, each step checked against the reference model (calls in order,
// with their messages and values; results; cookies; references held). A second randomized run
// reacts from AddRef and Release too, during walks, Shutdown and the final release, and is judged
// by what must hold whatever the order of releases.
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif
#include "Live.h"
#include "Model.h"
#include "TaskMemoryWatch.h"

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow();

namespace collabmodel {
namespace {

int g_durationSeconds = 0;   // --duration=S: the time-bounded run with fresh seeds
uint64_t g_replaySeed = 0;   // --seed=N: replays one seed
int g_steps = 3000;          // --steps=N

const int kMessages[] = {-7, 0, 1, 2, 3000};

class Generator {
 public:
  explicit Generator(uint64_t seed) : m_rng(seed) {}

  int pick(int n) { return static_cast<int>(m_rng() % static_cast<uint64_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  Target target() {
    Target t;
    if (chance(5)) return t;
    t.comp = pick(kComponents);
    t.asCallback = chance(50);
    return t;
  }
  int message() { return kMessages[pick(static_cast<int>(sizeof kMessages / sizeof kMessages[0]))]; }

  Op op(bool reaction) {
    Op o;
    o.message = message();
    o.target = target();
    o.seed = static_cast<uint32_t>(m_rng());
    o.vk = static_cast<VK>(pick(kValueKinds));
    static const struct {
      OpKind kind;
      int top, nested;
    } weights[] = {
        {OpKind::Subscribe, 14, 10}, {OpKind::SubscribeAndUpdate, 8, 6}, {OpKind::Cancel, 6, 10},
        {OpKind::CancelAll, 3, 5},   {OpKind::Publish, 10, 6},           {OpKind::UnPublish, 3, 5},
        {OpKind::RemoveAsPublisher, 3, 5}, {OpKind::Post, 12, 8},        {OpKind::Get, 8, 6},
        {OpKind::Put, 8, 6},         {OpKind::Initialize, 2, 1},         {OpKind::Shutdown, 1, 2},
        {OpKind::ReleaseBroker, 0, 1}, {OpKind::AddRefRelease, 0, 1},
    };
    int total = 0;
    for (const auto &w : weights) total += reaction ? w.nested : w.top;
    int r = pick(total);
    for (const auto &w : weights) {
      r -= reaction ? w.nested : w.top;
      if (r < 0) {
        o.kind = w.kind;
        break;
      }
    }
    if (o.kind == OpKind::Put)
      while (!HasPut(o.vk)) o.vk = static_cast<VK>(pick(kValueKinds));
    return o;
  }

  ExtensionScript extension() {
    ExtensionScript s;
    s.creatable = chance(60);
    s.createHr = chance(50) ? REGDB_E_CLASSNOTREG : E_OUTOFMEMORY;
    int answer = pick(10);
    s.attachHr = answer < 6 ? S_OK : answer < 7 ? S_FALSE : E_FAIL;
    // Inside AttachCollaborator: nothing, a subscription to 3000, a Shutdown, or another posting
    // of 3000 (which, while not attached, starts a new attempt: a chain to the depth limit).
    int action = pick(10);
    Op op;
    op.message = 3000;
    op.target = target();
    op.kind = action < 8 ? OpKind::Subscribe : action < 9 ? OpKind::Shutdown : OpKind::Post;
    if (action >= 3) s.attachOps.push_back(op);
    s.attachThrows = chance(10);
    return s;
  }

  // The broker calls one callback makes: one, now and then two or three (Shutdown followed by a
  // subscription, say); sometimes it throws afterwards.
  Reaction reaction() {
    Reaction r;
    r.ops.push_back(op(true));
    while (r.ops.size() < 3 && chance(25)) {
      Op next = op(true);
      if (chance(50)) next.message = r.ops.back().message;
      r.ops.push_back(next);
    }
    r.throws = chance(15);
    return r;
  }

 private:
  std::mt19937_64 m_rng;
};

std::string eventsText(const std::vector<Event> &ev, size_t from, size_t to) {
  std::ostringstream out;
  for (size_t i = from; i < to && i < ev.size(); ++i) out << "    [" << i << "] " << describe(ev[i]) << "\n";
  return out.str();
}

// One step of a run: a broker call from outside, or a change to the cast.
struct Step {
  enum Type { Call, Arm, Disarm, Extension, Recreate, Holds } type = Call;
  int comp = 0;
  std::vector<Op> ops;  // Call: one op
  Reaction reaction;    // Arm: what one callback (or QueryInterface) does
  bool query = false;   // Arm: QueryInterface for the callback, not a callback method
  int times = 1;        // Arm: that many in a row; Holds: the references
  ExtensionScript extension;
};

std::string describe(const Step &s) {
  switch (s.type) {
    case Step::Call: return describe(s.ops[0]);
    case Step::Arm:
      return "arm c" + std::to_string(s.comp) + (s.query ? " QueryInterface" : "") +
             (s.times > 1 ? " " + std::to_string(s.times) + " x" : "") + ":" + describe(s.reaction);
    case Step::Disarm: return "disarm c" + std::to_string(s.comp);
    case Step::Extension:
    {
      char hr[16];
      std::snprintf(hr, sizeof hr, "0x%08X", static_cast<unsigned>(s.extension.attachHr));
      std::string text = std::string("extension: ") + (s.extension.creatable ? "creatable" : "not creatable") +
                         ", AttachCollaborator answers " + hr;
      for (const Op &op : s.extension.attachOps) text += " after " + describe(op);
      return text + (s.extension.attachThrows ? ", throwing instead" : "");
    }
    case Step::Recreate: return "release the broker, create another";
    case Step::Holds: return "c" + std::to_string(s.comp) + " holds " + std::to_string(s.times) + " references";
  }
  return {};
}

Step randomStep(Generator &gen) {
  Step s;
  int kind = gen.pick(100);
  if (kind < 14) {
    // The component's next callback, or next QueryInterface, reacts.
    s.type = Step::Arm;
    s.comp = gen.pick(kComponents);
    s.reaction = gen.reaction();
    s.query = gen.chance(30);
  } else if (kind < 15) {
    // A chain into the call-depth limit: the component reposts or rewrites on every callback.
    s.type = Step::Arm;
    s.comp = gen.pick(kComponents);
    Op op;
    op.kind = gen.chance(50) ? OpKind::Post : OpKind::Put;
    op.message = gen.message();
    op.seed = 5;
    s.reaction.ops.push_back(op);
    s.times = 55;
  } else if (kind < 16) {
    s.type = Step::Disarm;
    s.comp = gen.pick(kComponents);
  } else if (kind < 18) {
    s.type = Step::Extension;
    s.extension = gen.extension();
  } else if (kind < 19) {
    s.type = Step::Recreate;
  } else {
    Op op = gen.op(false);
    if (op.kind == OpKind::Post && gen.chance(20)) op.message = 3000;  // the extension hook
    s.ops.push_back(op);
  }
  return s;
}

// Runs steps against the broker and the model; an empty result means they agreed throughout.
// next() gives the following step, false at the end.
std::string runSteps(const std::string &name, const std::function<bool(Step &)> &next,
                     std::vector<Event> *record = nullptr, bool farApart = false) {
  TaskMemoryWatch memory;
  if (!memory.Registered()) return "no malloc spy could be registered";
  LiveWorld live(farApart);
  std::vector<uintptr_t> identity, callback;
  for (int i = 0; i < kComponents; ++i) {
    identity.push_back(reinterpret_cast<uintptr_t>(live.component(i).pointer(false)));
    callback.push_back(reinterpret_cast<uintptr_t>(live.component(i).pointer(true)));
  }
  Model model(identity, callback);
  std::vector<std::string> history;
  int step = 0;

  auto fail = [&](const std::string &what) {
    std::ostringstream out;
    out << name << ", step " << step << ": " << what << "\n  steps up to it:\n";
    size_t from = history.size() > 12 ? history.size() - 12 : 0;
    for (size_t i = from; i < history.size(); ++i) out << "    " << history[i] << "\n";
    return out.str();
  };

  auto checkRefs = [&]() -> std::string {
    for (int i = 0; i < kComponents; ++i) {
      if (live.component(i).refs() != model.componentRefs(i))
        return fail("component c" + std::to_string(i) + " holds " + std::to_string(live.component(i).refs()) +
                    " references, the model predicts " + std::to_string(model.componentRefs(i)));
    }
    if (static_cast<int>(live.extensions().size()) != model.extensionsCreated())
      return fail(std::to_string(live.extensions().size()) + " extension objects created, the model predicts " +
                  std::to_string(model.extensionsCreated()));
    for (size_t i = 0; i < live.extensions().size(); ++i) {
      if (live.extensions()[i]->refs() != model.extensionRefs(static_cast<int>(i)))
        return fail("extension #" + std::to_string(i) + " holds " + std::to_string(live.extensions()[i]->refs()) +
                    " references, the model predicts " + std::to_string(model.extensionRefs(static_cast<int>(i))));
    }
    return {};
  };

  auto call = [&](const Op &op) -> std::string {
    live.execute(op, kTopLevel);
    const bool liveGone = live.endCall();
    std::vector<Event> got = live.takeEvents();
    if (record) record->insert(record->end(), got.begin(), got.end());
    std::vector<Event> want = model.run(op, got);
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    if (i != got.size() || i != want.size()) {
      size_t from = i > 8 ? i - 8 : 0;
      return fail("calls differ at event " + std::to_string(i) + "\n  broker:\n" + eventsText(got, from, i + 6) +
                  "  model:\n" + eventsText(want, from, i + 6));
    }
    if (liveGone != model.brokerGone())
      return fail(liveGone ? "the broker went, the model keeps it" : "the model lets the broker go, the world keeps it");
    std::string refs = checkRefs();
    if (liveGone && refs.empty()) live.createBroker();
    return refs;
  };

  for (Step s; next(s); ++step) {
    history.push_back(describe(s));
    switch (s.type) {
      case Step::Call:
        if (std::string e = call(s.ops[0]); !e.empty()) return e;
        break;
      case Step::Arm:
        for (int i = 0; i < s.times; ++i) {
          if (s.query) {
            live.component(s.comp).armQuery(s.reaction);
            model.armQuery(s.comp, s.reaction);
          } else {
            live.component(s.comp).arm(s.reaction);
            model.arm(s.comp, s.reaction);
          }
        }
        break;
      case Step::Disarm:
        live.component(s.comp).disarm();
        model.disarm(s.comp);
        break;
      case Step::Extension:
        live.setExtensionScript(s.extension);
        model.setExtensionScript(s.extension);
        break;
      case Step::Holds:
        // Counted on the object itself, whatever the model says.
        if (live.component(s.comp).refs() != s.times)
          return fail("c" + std::to_string(s.comp) + " is held " + std::to_string(live.component(s.comp).refs()) +
                      " times");
        break;
      case Step::Recreate: {
        // Destruction without Shutdown gives back what the lists hold too.
        ULONG left = live.destroyBroker();
        std::vector<Event> got = live.takeEvents();
        model.destroyBroker();
        if (left != 0) return fail("the last Release returned " + std::to_string(left));
        if (!got.empty()) return fail("destruction made calls:\n" + eventsText(got, 0, got.size()));
        if (std::string e = checkRefs(); !e.empty()) return e;
        live.createBroker();
        break;
      }
    }
  }

  // The end of a component's life with the broker: Shutdown and the last Release give back
  // every reference and every string.
  Op shutdown;
  shutdown.kind = OpKind::Shutdown;
  history.push_back("final " + describe(shutdown));
  if (std::string e = call(shutdown); !e.empty()) return e;
  ULONG left = live.destroyBroker();
  model.destroyBroker();
  if (left != 0) return fail("the last Release returned " + std::to_string(left));
  if (std::string e = checkRefs(); !e.empty()) return e;
  std::vector<Event> rest = live.takeEvents();
  if (!rest.empty()) return fail("teardown:\n" + eventsText(rest, 0, rest.size()));
  if (memory.Live() != 0) return fail("task memory (BSTRs) allocated and not freed: " + std::to_string(memory.Live()));
  live.createBroker();  // the world's destructor shuts this one down
  return {};
}

std::string runSeed(uint64_t seed, int steps) {
  Generator gen(seed);
  int n = 0;
  std::string failure = runSteps("seed " + std::to_string(seed), [&](Step &s) {
    if (n++ == steps) return false;
    s = randomStep(gen);
    return true;
  });
  if (!failure.empty())
    failure += "  replay: collab-model --gtest_filter=CollabModel.Replay --seed=" + std::to_string(seed) +
               " --steps=" + std::to_string(steps);
  return failure;
}

class CollabModelSeed : public ::testing::TestWithParam<uint64_t> {};

TEST_P(CollabModelSeed, AgreesWithModel) {
  std::string failure = runSeed(GetParam(), g_steps);
  EXPECT_TRUE(failure.empty()) << failure;
}

// The later ones failed once under TSan, whose heap addresses have low 32 bits of zero: one
// component's cookie is then 0, the value a null pointer's would be.
INSTANTIATE_TEST_SUITE_P(Fixed, CollabModelSeed,
                         ::testing::Values<uint64_t>(1u, 2u, 3u, 7u, 42u, 1234u, 20261218u, 0xC0FFEEu, 0xBADC0DEu,
                                                     987654321u, 1415177698330096916u, 13764529415496446732u,
                                                     12316293135581954651u, 14275208772511329036u,
                                                     5932726225399545264u, 11879574772817186026u,
                                                     955549112745277809u),
                         [](const ::testing::TestParamInfo<uint64_t> &info) {
                           return "Seed" + std::to_string(info.param);
                         });

// Scripted runs through the cases where a sound broker must decide what the rules leave open;
// the same model judges them.
Op mk(OpKind kind, int message = 0, int comp = -1, bool asCallback = false, VK vk = VK::Value) {
  Op op;
  op.kind = kind;
  op.message = message;
  op.target.comp = comp;
  op.target.asCallback = asCallback;
  op.vk = vk;
  op.seed = static_cast<uint32_t>(message * 31 + comp);
  return op;
}
Step call(const Op &op) {
  Step s;
  s.ops.push_back(op);
  return s;
}
Step arm(int comp, std::vector<Op> ops, int times = 1, bool throws = false, bool query = false) {
  Step s;
  s.type = Step::Arm;
  s.comp = comp;
  s.reaction = Reaction{std::move(ops), throws};
  s.times = times;
  s.query = query;
  return s;
}
Step armThrow(int comp, std::vector<Op> ops) { return arm(comp, std::move(ops), 1, true); }
Step armQuery(int comp, std::vector<Op> ops, bool throws = false) { return arm(comp, std::move(ops), 1, throws, true); }
Step holds(int comp, int refs) {
  Step s;
  s.type = Step::Holds;
  s.comp = comp;
  s.times = refs;
  return s;
}
Step extension(bool creatable, HRESULT attachHr, std::vector<Op> attachOps = {}) {
  Step s;
  s.type = Step::Extension;
  s.extension.creatable = creatable;
  s.extension.attachHr = attachHr;
  s.extension.attachOps = std::move(attachOps);
  return s;
}
Step throwingExtension() {
  Step s = extension(true, S_OK);
  s.extension.attachThrows = true;
  return s;
}
Step sub(int m, int c, bool cb = false) { return call(mk(OpKind::Subscribe, m, c, cb)); }
Step pub(int m, int c, bool cb = false) { return call(mk(OpKind::Publish, m, c, cb)); }
Step post(int m) { return call(mk(OpKind::Post, m)); }
Step put(int m, VK vk = VK::Value) { return call(mk(OpKind::Put, m, -1, false, vk)); }
Step get(int m, VK vk = VK::Value) { return call(mk(OpKind::Get, m, -1, false, vk)); }

// What a scenario must have made the broker do, so that it proves its point whatever the model
// says: how many events of a kind the whole run records.
struct Witness {
  Ev type;
  int who;   // component or caller; kAny for any
  int what;  // method code or OpKind; kAny for any
  HRESULT hr;
  int count;
};
constexpr int kAny = -100;

struct Scenario {
  const char *name;
  std::vector<Step> steps;
  std::vector<Witness> witnesses = {};
  bool farApart = false;  // components 0 and 1 exactly 4 GiB apart
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

int countEvents(const std::vector<Event> &events, const Witness &w) {
  int n = 0;
  for (const Event &e : events)
    if (e.type == w.type && (w.who == kAny || e.who == w.who) && (w.what == kAny || e.what == w.what) &&
        (w.type == Ev::Call || w.type == Ev::ExtCreate || e.hr == w.hr))
      ++n;
  return n;
}

Witness calls(int comp, int n) { return {Ev::Call, comp, kReceive, S_OK, n}; }
Witness calls(int comp, int method, int n) { return {Ev::Call, comp, method, S_OK, n}; }
Witness queries(int comp, int n) { return {Ev::Call, comp, kQuery, S_OK, n}; }
Witness results(int caller, OpKind kind, HRESULT hr, int n) { return {Ev::Result, caller, static_cast<int>(kind), hr, n}; }
Witness created(int n) { return {Ev::ExtCreate, kAny, kAny, S_OK, n}; }

std::vector<Scenario> scenarios() {
  const Op shutdown = mk(OpKind::Shutdown);
  const Op releaseBroker = mk(OpKind::ReleaseBroker);
  Step recreate;
  recreate.type = Step::Recreate;
  const int value = getMethod(VK::Value);
  return {
      {"SubscriberCancelsItselfDuringWalk",
       {sub(1, 0), sub(1, 1), sub(1, 2), arm(1, {mk(OpKind::Cancel, 1, 1)}), post(1), post(1)}, {calls(1, 1), calls(0, 2), calls(2, 2)}},
      {"SubscriberCancelsOneNotYetCalled",
       {sub(1, 0), sub(1, 1), sub(1, 2), arm(2, {mk(OpKind::Cancel, 1, 0)}), post(1), post(1)}, {calls(0, 0), calls(1, 2)}},
      {"SubscriberCancelsEverythingOfAnother",
       {sub(1, 0), sub(2, 0), sub(1, 1), arm(1, {mk(OpKind::CancelAll, 0, 0)}), post(1), holds(0, 0), post(2)},
       {calls(0, 0), calls(1, 1)}},
      {"SubscriptionAddedDuringWalkWaitsForTheNextPass",
       {sub(1, 0), arm(0, {mk(OpKind::Subscribe, 1, 1)}), post(1), post(1)}, {calls(1, 1), calls(0, 2)}},
      {"CancelAndResubscribeDuringWalkIsNotCalledInThatPass",
       {sub(1, 0), sub(1, 1), arm(1, {mk(OpKind::Cancel, 1, 0), mk(OpKind::Subscribe, 1, 0)}), post(1), post(1)}, {calls(0, 1), calls(1, 2)}},
      {"ShutdownDuringWalk", {pub(1, 3), sub(1, 0), sub(1, 1), sub(1, 2), arm(2, {shutdown}), post(1), post(1)}, {calls(3, 1), calls(2, 1), calls(1, 0), calls(0, 0)}},
      {"ShutdownByThePublisherDuringPost", {pub(1, 3), sub(1, 0), arm(3, {shutdown}), post(1), holds(0, 0), post(1)},
       {calls(3, 1), calls(0, 0)}},
      {"ShutdownAndResubscribeInsidePublishersPut",
       {pub(1, 0), sub(1, 1), arm(0, {shutdown, mk(OpKind::Subscribe, 1, 2)}), put(1), put(1)}, {calls(1, 0), calls(2, 1)}},
      {"ShutdownAndResubscribeInsidePublishersPost",
       {pub(1, 0), sub(1, 1), arm(0, {shutdown, mk(OpKind::Subscribe, 1, 2)}), post(1), post(1)},
       {calls(0, 1), calls(1, 0), calls(2, 1)}},
      {"PublisherUnpublishesItselfInsideItsGet", {pub(1, 0), arm(0, {mk(OpKind::UnPublish, 1)}), get(1), get(1)},
       {calls(0, value, 1), results(kTopLevel, OpKind::Get, S_OK, 1), results(kTopLevel, OpKind::Get, S_FALSE, 1)}},
      {"PublisherRemovesItselfInsideItsPut",
       {pub(1, 0), pub(2, 0), sub(1, 1), arm(0, {mk(OpKind::RemoveAsPublisher, 0, 0)}), put(1, VK::Tonemap), put(2)},
       {calls(0, putMethod(VK::Tonemap), 1), calls(0, putMethod(VK::Value), 0), calls(1, 1)}},
      {"PublisherReplacedInsideItsPut",
       {pub(1, 0), sub(1, 1), arm(0, {mk(OpKind::Publish, 1, 5)}), put(1, VK::Palette), put(1, VK::Palette)},
       {calls(0, putMethod(VK::Palette), 1), calls(5, putMethod(VK::Palette), 1), calls(1, 3)}},
      {"SplitObjectPublishedThroughItsIdentity",
       {pub(1, 2), call(mk(OpKind::RemoveAsPublisher, 0, 2)), get(1), call(mk(OpKind::RemoveAsPublisher, 0, 2, true)),
        get(1)},
       {calls(2, value, 1), results(kTopLevel, OpKind::Get, S_FALSE, 1)}},
      {"SubscribeAndUpdateWhoseCallCancelsIt",
       {sub(2, 1), pub(1, 0), arm(1, {mk(OpKind::Cancel, 1, 1)}), call(mk(OpKind::SubscribeAndUpdate, 1, 1)), post(1)},
       {calls(1, 1), calls(0, 1)}},
      {"SubscribeAndUpdateWithTheIdentityOfThePublisher",
       {pub(1, 2, true), call(mk(OpKind::SubscribeAndUpdate, 1, 2)), call(mk(OpKind::SubscribeAndUpdate, 1, 2, true))},
       {calls(2, 1)}},
      {"NestedPostsStopAtTheDepthLimit", {sub(1, 0), sub(1, 1), arm(0, {mk(OpKind::Post, 1)}, 55), post(1), post(1)}, {results(0, OpKind::Post, E_FAIL, 1), results(kTopLevel, OpKind::Post, S_OK, 2)}},
      {"NestedPutsStopAtTheDepthLimit", {pub(1, 0), arm(0, {mk(OpKind::Put, 1)}, 55), put(1), put(1)}, {results(0, OpKind::Put, S_FALSE, 1), results(kTopLevel, OpKind::Put, S_OK, 2)}},
      {"NestedPublishesStopAtTheDepthLimit",
       {pub(1, 0), sub(1, 1), arm(1, {mk(OpKind::Publish, 1, 0)}, 55), pub(1, 0), post(1)}, {results(1, OpKind::Publish, E_FAIL, 1)}},
      {"ExtensionFailingToAttachIsReleasedBeforeTheNextAttempt",
       {extension(true, E_FAIL), sub(3000, 0), post(3000), post(3000), extension(true, S_OK), post(3000), post(3000),
        call(shutdown), post(3000)}, {created(4)}},
      {"ExtensionThatCannotBeCreated", {pub(3000, 1), post(3000), extension(true, S_OK), post(3000), post(3000)},
       {created(1), calls(1, 3)}},
      {"ExtensionSubscribingInAttachHearsTheCreatingPost",
       {extension(true, S_OK, {mk(OpKind::Subscribe, 3000, 5)}), post(3000), post(3000)}, {created(1), calls(5, 2)}},
      {"ShutdownInsideAttachLeavesTheExtensionUnattached",
       {sub(3000, 0), extension(true, S_OK, {shutdown}), post(3000), post(3000)}, {created(2), calls(0, 0)}},
      {"PostingInsideAttachStartsNestedAttemptsToTheDepthLimit",
       {sub(3000, 0), extension(true, S_OK, {mk(OpKind::Post, 3000)}), post(3000), post(3000)}, {created(50), results(kExtension, OpKind::Post, E_FAIL, 1)}},
      {"FailingNestedAttemptsInsideAttach",
       {sub(3000, 0), extension(true, E_FAIL, {mk(OpKind::Post, 3000)}), post(3000), extension(true, S_FALSE),
        post(3000), post(3000)},
       {created(51), calls(0, 52)}},
      {"DestructionWithoutShutdownReleasesEverything",
       {call(mk(OpKind::Initialize, 0, 6)), pub(1, 0), sub(1, 1), sub(2, 2, true), extension(true, S_OK), post(3000),
        recreate, holds(0, 0), holds(1, 0), holds(2, 0), holds(6, 0), post(1)},
       {created(1), calls(1, 0)}},
      // Pointers wider than the cookie: two subscribed objects whose pointers share the low 32
      // bits must still get cookies of their own, and cancelling one must leave the other.
      {"CookiesTellApartPointersThatShareTheirLow32Bits",
       {sub(1, 0), sub(1, 1), sub(2, 1), call(mk(OpKind::Cancel, 1, 1)), post(1), call(mk(OpKind::CancelAll, 0, 1)),
        post(1), post(2)},
       {calls(0, 2), calls(1, 0)},
       true},
      // The other of the two subscribes from inside the first one's QueryInterface, before the
      // first subscription is made: the cookie must still be one of its own.
      {"CookieOfAPointerWhoseQueryInterfaceSubscribesItsLow32BitTwin",
       {armQuery(0, {mk(OpKind::Subscribe, 2, 1)}), sub(1, 0), call(mk(OpKind::CancelAll, 0, 0)), post(1), post(2)},
       {calls(0, 0), calls(1, 1)},
       true},
      // A pointer subscribed nowhere has no cookie: the one it had before is anybody's. c0 got
      // the next free value while another pointer of the same low 32 bits (null, or c1) held
      // them, and after a lapse gets its own low 32 bits again. Its callback, run by the update
      // before the new cookie comes back, cancels with the old one, which names no subscription.
      {"CookieAfterALapseIsNotTheOneBeforeWhenNullHeldTheLow32Bits",
       {sub(1, -1), sub(2, 0), call(mk(OpKind::CancelAll, 0, -1)), call(mk(OpKind::CancelAll, 0, 0)), pub(3, 5),
        arm(0, {mk(OpKind::CancelAll, 0, 0)}), call(mk(OpKind::SubscribeAndUpdate, 3, 0)), holds(0, 1), post(3),
        call(mk(OpKind::CancelAll, 0, 0)), holds(0, 0), post(3)},
       {calls(0, 2), calls(5, 2)},
       true},
      {"CookieAfterALapseIsNotTheOneBeforeWhenATwinHeldTheLow32Bits",
       {sub(1, 1), sub(2, 0), call(mk(OpKind::CancelAll, 0, 1)), call(mk(OpKind::CancelAll, 0, 0)), pub(3, 5),
        arm(0, {mk(OpKind::CancelAll, 0, 0)}), call(mk(OpKind::SubscribeAndUpdate, 3, 0)), holds(0, 1), post(3),
        call(mk(OpKind::CancelAll, 0, 0)), holds(0, 0), post(3)},
       {calls(0, 2), calls(5, 2)},
       true},
      // The update's callee shuts the broker down and subscribes its pointer again, now under its
      // own low 32 bits: the cookie handed out at the end is the one the pointer has by then, so
      // that cancelling by it takes the pointer off.
      {"CookieHandedOutAfterTheUpdateIsTheOneThePointerHasThen",
       {sub(1, -1), pub(1, 3), arm(0, {shutdown, mk(OpKind::Subscribe, 2, 0)}),
        call(mk(OpKind::SubscribeAndUpdate, 1, 0)), holds(0, 1), call(mk(OpKind::CancelAll, 0, 0)), holds(0, 0),
        post(2)},
       {calls(0, 1)},
       true},
      {"SecondInitializeReleasesTheFirstObject",
       {call(mk(OpKind::Initialize, 0, 6)), holds(6, 1), call(mk(OpKind::Initialize, 0, 7)), holds(6, 0), holds(7, 1),
        call(shutdown), holds(7, 1), call(mk(OpKind::Initialize, 0, -1)), holds(7, 0)}},
      {"ValuesOfEveryKind",
       {pub(5, 0), sub(5, 1), put(5, VK::Value), put(5, VK::Rect), put(5, VK::Palette), put(5, VK::Pixel),
        put(5, VK::Point), put(5, VK::Tonemap), put(5, VK::Histogram), put(5, VK::Matrix), put(5, VK::String),
        put(5, VK::Table), get(5, VK::Value), get(5, VK::Rect), get(5, VK::Palette), get(5, VK::Pixel),
        get(5, VK::Point), get(5, VK::Tonemap), get(5, VK::TransformMap), get(5, VK::Histogram), get(5, VK::Matrix),
        get(5, VK::String), get(5, VK::Table), get(5, VK::LogPalette), get(6, VK::String), put(6, VK::String)},
       {calls(1, 10), results(kTopLevel, OpKind::Get, S_OK, 12), results(kTopLevel, OpKind::Get, S_FALSE, 1),
        results(kTopLevel, OpKind::Put, S_FALSE, 1)}},

      // Exceptions: a component's exception is its own failed call.
      {"SubscriberThrowsMidWalk", {sub(1, 0), sub(1, 1), sub(1, 2), armThrow(1, {}), post(1), post(1)},
       {calls(0, 2), calls(1, 2), calls(2, 2), results(kTopLevel, OpKind::Post, S_OK, 2)}},
      {"SubscriberCancelsThenThrowsMidWalk",
       {sub(1, 0), sub(1, 1), sub(1, 5), armThrow(5, {mk(OpKind::Cancel, 1, 5), mk(OpKind::Cancel, 1, 0)}), post(1),
        holds(5, 0), holds(0, 0), post(1)},
       {calls(0, 0), calls(1, 2), calls(5, 1)}},
      {"PublisherThrowsFromGetAndPut",
       {pub(1, 0), sub(1, 1), armThrow(0, {}), get(1), armThrow(0, {}), put(1), get(1)},
       {results(kTopLevel, OpKind::Get, E_FAIL, 1), results(kTopLevel, OpKind::Get, S_OK, 1),
        results(kTopLevel, OpKind::Put, S_OK, 1), calls(1, 1)}},
      {"NestedCallerSeesTheFailureOfItsOwnCallOnly",
       {pub(2, 0), sub(1, 1), arm(1, {mk(OpKind::Get, 2), mk(OpKind::Post, 2)}), armThrow(0, {}), armThrow(0, {}),
        post(1)},
       {results(1, OpKind::Get, E_FAIL, 1), results(1, OpKind::Post, S_OK, 1), results(kTopLevel, OpKind::Post, S_OK, 1)}},
      {"ThrowingAttachmentIsAFailedOne",
       {sub(3000, 0), throwingExtension(), post(3000), post(3000)}, {created(2), calls(0, 2)}},

      // QueryInterface that calls the broker, or throws.
      {"ThrowingQueryInterfaceSubscribesWithoutCallback",
       {armQuery(0, {}, true), sub(1, 0), holds(0, 0), post(1), sub(1, 0), post(1), call(mk(OpKind::Cancel, 1, 0))},
       {queries(0, 1), calls(0, 0)}},
      {"QueryInterfaceSubscribesTheSamePointer",
       {armQuery(0, {mk(OpKind::Subscribe, 1, 0)}), sub(1, 0), holds(0, 1), post(1)}, {queries(0, 2), calls(0, 1)}},
      {"QueryInterfaceSubscribesTheSamePointerDuringSubscribeAndUpdate",
       {pub(1, 5), armQuery(0, {mk(OpKind::SubscribeAndUpdate, 1, 0)}), call(mk(OpKind::SubscribeAndUpdate, 1, 0)),
        holds(0, 1), post(1)},
       {calls(0, 3)}},
      {"QueryInterfaceShutsTheBrokerDownDuringSubscribe",
       {sub(1, 1), armQuery(0, {shutdown}), sub(1, 0), holds(0, 0), holds(1, 0), post(1)}, {calls(0, 0), calls(1, 0)}},
      {"QueryInterfaceOfTheNewPublisherSubscribesAndPublishes",
       {sub(1, 1), armQuery(0, {mk(OpKind::Subscribe, 1, 5), mk(OpKind::Publish, 1, 5)}), pub(1, 0), holds(5, 1), post(1)},
       {calls(5, 3), calls(1, 3), calls(0, 1)}},

      // The client gives up its last reference inside a call: the broker lives until it returns.
      {"ClientReleasesTheBrokerFromASubscriber",
       {sub(1, 0), sub(1, 1), arm(1, {releaseBroker}), post(1), holds(0, 0), holds(1, 0), post(1)},
       {calls(0, 1), calls(1, 1)}},
      {"ClientReleasesTheBrokerFromThePublishersPut",
       {call(mk(OpKind::Initialize, 0, 6)), pub(1, 0), sub(1, 1), arm(0, {releaseBroker, mk(OpKind::Subscribe, 1, 5)}),
        put(1), holds(5, 0), holds(6, 0)},
       {calls(5, 1), calls(1, 1)}},
      {"ClientReleasesTheBrokerFromTheAttachment",
       {extension(true, S_OK, {releaseBroker}), sub(3000, 0), post(3000), holds(0, 0)}, {created(1), calls(0, 1)}},
      {"ClientReleasesTheBrokerFromQueryInterface",
       {pub(1, 1), armQuery(0, {releaseBroker}), call(mk(OpKind::SubscribeAndUpdate, 1, 0)), holds(0, 0), holds(1, 0)},
       {calls(0, 1)}},
      {"ClientReleasesTheBrokerFromAGet",
       {pub(1, 0), arm(0, {releaseBroker}), get(1), holds(0, 0)}, {results(kTopLevel, OpKind::Get, S_OK, 1)}},
      {"ClientReleasesTheBrokerAndThrowsInANestedPost",
       {sub(1, 0), sub(2, 1), arm(0, {mk(OpKind::Post, 2)}), armThrow(1, {releaseBroker}), post(1), holds(0, 0)},
       {calls(0, 1), calls(1, 1), results(0, OpKind::Post, S_OK, 1)}},
  };
}

class CollabModelScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(CollabModelScenario, AgreesWithModel) {
  const Scenario &sc = GetParam();
  // Agreement alone would pass a mistake that model and broker share.
  ASSERT_TRUE(!sc.witnesses.empty() || std::any_of(sc.steps.begin(), sc.steps.end(),
                                                   [](const Step &s) { return s.type == Step::Holds; }))
      << "the scenario checks nothing of its own";
  size_t i = 0;
  std::vector<Event> events;
  std::string failure = runSteps(
      sc.name,
      [&](Step &s) {
        if (i == sc.steps.size()) return false;
        s = sc.steps[i++];
        return true;
      },
      &events, sc.farApart);
  ASSERT_TRUE(failure.empty()) << failure;
  for (const Witness &w : sc.witnesses)
    EXPECT_EQ(countEvents(events, w), w.count) << "events of type " << static_cast<int>(w.type) << " by " << w.who
                                               << ", what " << w.what << ", result 0x" << std::hex << w.hr;
}

INSTANTIATE_TEST_SUITE_P(Decisions, CollabModelScenario, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

// Components that also call the broker from AddRef and Release, and throw from Release, in the
// middle of whatever the broker is doing: walks, Shutdown, the final release, in which they
// subscribe and publish again. Where the broker takes and gives back references is its own
// business, so no model judges the calls; what must hold is that nothing released is touched
// (ASan), nobody is called without a reference, the broker lives exactly as long as someone
// holds it, no pointer gets a second subscription, and every reference comes back.
std::string countingRun(uint64_t seed, int steps) {
  const std::string name = "counting run, seed " + std::to_string(seed);
  TaskMemoryWatch memory;
  if (!memory.Registered()) return name + ": no malloc spy could be registered";
  LiveWorld live;
  Generator gen(seed);
  std::string failure;
  auto faults = [&](const std::string &when) {
    for (const Event &e : live.takeEvents())
      if (e.type == Ev::Fault && failure.empty()) failure = name + ", " + when + ": " + describe(e);
    return !failure.empty();
  };
  auto armCounting = [&](int comp, const Reaction &r) {
    if (gen.chance(50))
      live.component(comp).armOnRelease(r);
    else
      live.component(comp).armOnAddRef(r);
  };
  for (int step = 0; step < steps; ++step) {
    Step s = randomStep(gen);
    switch (s.type) {
      case Step::Call:
        live.execute(s.ops[0], kTopLevel);
        if (live.endCall()) live.createBroker();
        break;
      case Step::Arm:
        for (int i = 0; i < s.times; ++i) {
          if (gen.chance(40))
            armCounting(s.comp, s.reaction);
          else if (s.query)
            live.component(s.comp).armQuery(s.reaction);
          else
            live.component(s.comp).arm(s.reaction);
        }
        break;
      case Step::Extension: live.setExtensionScript(s.extension); break;
      default: break;
    }
    if (faults("step " + std::to_string(step) + " (" + describe(s) + ")")) return failure;
  }
  // With every reaction gone, a posting calls a component at most once as publisher and once
  // per pointer that it subscribed with.
  for (int i = 0; i < kComponents; ++i) live.component(i).disarm();
  live.setExtensionScript(ExtensionScript{});
  for (int m : kMessages) {
    live.execute(mk(OpKind::Post, m), kTopLevel);
    std::map<int, int> received;
    for (const Event &e : live.takeEvents()) {
      if (e.type == Ev::Fault) return name + ", check: " + describe(e);
      if (e.type == Ev::Call && e.what == kReceive) ++received[e.who];
    }
    for (const auto &kv : received)
      if (kv.second > 1 + (profileOf(kv.first).kind == Kind::Split ? 2 : 1))
        return name + ": c" + std::to_string(kv.first) + " is subscribed twice to message " + std::to_string(m);
  }
  // The last Release, while the components subscribe, publish and call the broker from their
  // own AddRef and Release calls.
  for (int i = 0; i < kComponents; ++i)
    for (int n = 0; n < 3; ++n) armCounting(i, gen.reaction());
  if (live.destroyBroker() != 0) return name + ": the last Release left references";
  if (faults("final release")) return failure;
  if (DllCanUnloadNow() != S_OK) return name + ": the broker outlived its last Release";
  for (int i = 0; i < kComponents; ++i) {
    if (live.component(i).refs() != 0)
      return name + ": c" + std::to_string(i) + " still held " + std::to_string(live.component(i).refs()) + " times";
    live.component(i).disarm();
  }
  for (const auto &x : live.extensions())
    if (x->refs() != 0) return name + ": an extension object is still held";
  if (memory.Live() != 0) return name + ": task memory (BSTRs) allocated and not freed";
  live.createBroker();  // the world's destructor shuts this one down
  return {};
}

// Components that also call the broker from AddRef and Release, and throw from Release, in the
// middle of whatever the broker is doing: walks, Shutdown, the final release, in which they
// subscribe and publish again. Where the broker takes and gives back references is its own
// business, so no model judges the calls; what must hold is that nothing released is touched
// (ASan), nobody is called without a reference, the broker lives exactly as long as someone
// holds it, no pointer gets a second subscription, and every reference comes back.
TEST(CollabModel, BrokerCallsFromReferenceCounting) {
  for (uint64_t seed : {11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u}) {
    std::string failure = countingRun(seed, g_steps);
    EXPECT_TRUE(failure.empty()) << failure;
  }
}

// c0's QueryInterface shuts the broker down and subscribes c1, which shares c0's low 32 bits, so
// that c0 is given the next value; the list that c0 then joins has left the table, and its
// release of c0 cancels c1 and subscribes c0 again, now under its own low 32 bits. The cookie that
// the plain subscribe hands back must be that one: cancelling by it takes c0 off. (Reactions to a
// Release are the broker's own business, which the model does not judge.)
TEST(CollabModel, CookieOfASubscribeIsTheOneThePointerHasWhenItReturns) {
  TaskMemoryWatch memory;
  ASSERT_TRUE(memory.Registered());
  LiveWorld live(true);
  live.component(0).armQuery(Reaction{{mk(OpKind::Shutdown), mk(OpKind::Subscribe, 2, 1)}});
  live.component(0).armOnRelease(Reaction{{mk(OpKind::CancelAll, 0, 1), mk(OpKind::Subscribe, 3, 0)}});
  live.execute(mk(OpKind::Subscribe, 1, 0), kTopLevel);
  ASSERT_FALSE(live.endCall());
  EXPECT_EQ(live.component(0).refs(), 1);
  EXPECT_EQ(live.component(1).refs(), 0);
  live.execute(mk(OpKind::CancelAll, 0, 0), kTopLevel);
  EXPECT_EQ(live.component(0).refs(), 0) << "the cookie handed out names no subscription of c0";
  for (const Event &e : live.takeEvents()) EXPECT_NE(e.type, Ev::Fault) << describe(e);
}

// Fresh seeds until the time is up; prints the seed of a failing run.
// Fresh seeds, each for a judged and a counting run, until the time is up. A failing run prints
// its seed and the command that replays it; one that ends the process (a sanitizer's report, a
// pure virtual call) prints them on its way out.
uint64_t g_currentSeed = 0;
void printReplay() {
  std::fprintf(stderr, "failing seed: %llu\n  replay: collab-model --gtest_filter=CollabModel.Replay --seed=%llu --steps=%d\n",
               static_cast<unsigned long long>(g_currentSeed), static_cast<unsigned long long>(g_currentSeed), g_steps);
}

TEST(CollabModel, TimeBounded) {
  if (g_durationSeconds <= 0) GTEST_SKIP() << "run with --duration=SECONDS";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(g_durationSeconds);
  std::random_device rd;
  int runs = 0;
#ifdef __SANITIZE_ADDRESS__
  __sanitizer_set_death_callback(printReplay);
#endif
  std::terminate_handler previous = std::set_terminate([] {
    printReplay();
    std::abort();
  });
  while (std::chrono::steady_clock::now() < end) {
    g_currentSeed = (static_cast<uint64_t>(rd()) << 32) | rd();
    std::string failure = runSeed(g_currentSeed, g_steps);
    if (failure.empty()) failure = countingRun(g_currentSeed, g_steps);
    ++runs;
    if (!failure.empty()) {
      printReplay();
      FAIL() << failure;
    }
  }
  std::set_terminate(previous);
#ifdef __SANITIZE_ADDRESS__
  __sanitizer_set_death_callback(nullptr);
#endif
  std::printf("%d seeds of %d steps: the judged runs agreed with the model, the counting runs held\n", runs, g_steps);
}

TEST(CollabModel, Replay) {
  if (g_replaySeed == 0) GTEST_SKIP() << "run with --seed=N";
  std::string failure = runSeed(g_replaySeed, g_steps);
  EXPECT_TRUE(failure.empty()) << failure;
  failure = countingRun(g_replaySeed, g_steps);
  EXPECT_TRUE(failure.empty()) << failure;
}

}  // namespace
}  // namespace collabmodel

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--duration=", 0) == 0) collabmodel::g_durationSeconds = std::atoi(a.c_str() + 11);
    else if (a.rfind("--seed=", 0) == 0) collabmodel::g_replaySeed = std::strtoull(a.c_str() + 7, nullptr, 0);
    else if (a.rfind("--steps=", 0) == 0) collabmodel::g_steps = std::atoi(a.c_str() + 8);
  }
  // The broker creates its extension through CoCreateInstance, which needs COM on this thread.
  CoInitialize(nullptr);
  int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
