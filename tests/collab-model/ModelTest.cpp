// Randomized model-based test of the broker: long random sequences of every broker operation,
// with callbacks that call the broker themselves, each step checked against the reference model
// (calls in order, with their messages and values; results; cookies; references held).
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include "Live.h"
#include "Model.h"
#include "TaskMemoryWatch.h"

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
      while (!writable(o.vk)) o.vk = static_cast<VK>(pick(kValueKinds));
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
    return s;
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
  enum Type { Call, Arm, Disarm, Extension, Recreate } type = Call;
  int comp = 0;
  std::vector<Op> ops;  // Call: one op; Arm: the calls of one callback
  int times = 1;        // Arm: that many callbacks in a row
  ExtensionScript extension;
};

std::string describe(const Step &s) {
  switch (s.type) {
    case Step::Call: return describe(s.ops[0]);
    case Step::Arm: {
      std::string text = "arm c" + std::to_string(s.comp) + (s.times > 1 ? " " + std::to_string(s.times) + " x" : "") + ":";
      for (const Op &op : s.ops) text += " " + describe(op);
      return text;
    }
    case Step::Disarm: return "disarm c" + std::to_string(s.comp);
    case Step::Extension:
    {
      char hr[16];
      std::snprintf(hr, sizeof hr, "0x%08X", static_cast<unsigned>(s.extension.attachHr));
      std::string text = std::string("extension: ") + (s.extension.creatable ? "creatable" : "not creatable") +
                         ", AttachCollaborator answers " + hr;
      for (const Op &op : s.extension.attachOps) text += " after " + describe(op);
      return text;
    }
    case Step::Recreate: return "release the broker, create another";
  }
  return {};
}

Step randomStep(Generator &gen) {
  Step s;
  int kind = gen.pick(100);
  if (kind < 14) {
    // The component's next callback makes these broker calls, one after the other (two or
    // three now and then: Shutdown followed by a subscription, say).
    s.type = Step::Arm;
    s.comp = gen.pick(kComponents);
    s.ops.push_back(gen.op(true));
    while (s.ops.size() < 3 && gen.chance(25)) {
      Op next = gen.op(true);
      if (gen.chance(50)) next.message = s.ops.back().message;
      s.ops.push_back(next);
    }
  } else if (kind < 15) {
    // A chain into the call-depth limit: the component reposts or rewrites on every callback.
    s.type = Step::Arm;
    s.comp = gen.pick(kComponents);
    Op op;
    op.kind = gen.chance(50) ? OpKind::Post : OpKind::Put;
    op.message = gen.message();
    op.seed = 5;
    s.ops.push_back(op);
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
    return checkRefs();
  };

  for (Step s; next(s); ++step) {
    history.push_back(describe(s));
    switch (s.type) {
      case Step::Call:
        if (std::string e = call(s.ops[0]); !e.empty()) return e;
        break;
      case Step::Arm:
        for (int i = 0; i < s.times; ++i) {
          live.component(s.comp).arm(s.ops);
          model.arm(s.comp, s.ops);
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

INSTANTIATE_TEST_SUITE_P(Fixed, CollabModelSeed,
                         ::testing::Values(1u, 2u, 3u, 7u, 42u, 1234u, 20261218u, 0xC0FFEEu, 0xBADC0DEu, 987654321u));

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
Step arm(int comp, std::vector<Op> ops, int times = 1) {
  Step s;
  s.type = Step::Arm;
  s.comp = comp;
  s.ops = std::move(ops);
  s.times = times;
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
Witness results(int caller, OpKind kind, HRESULT hr, int n) { return {Ev::Result, caller, static_cast<int>(kind), hr, n}; }
Witness created(int n) { return {Ev::ExtCreate, kAny, kAny, S_OK, n}; }

std::vector<Scenario> scenarios() {
  const Op shutdown = mk(OpKind::Shutdown);
  Step recreate;
  recreate.type = Step::Recreate;
  return {
      {"SubscriberCancelsItselfDuringWalk",
       {sub(1, 0), sub(1, 1), sub(1, 2), arm(1, {mk(OpKind::Cancel, 1, 1)}), post(1), post(1)}, {calls(1, 1), calls(0, 2), calls(2, 2)}},
      {"SubscriberCancelsOneNotYetCalled",
       {sub(1, 0), sub(1, 1), sub(1, 2), arm(2, {mk(OpKind::Cancel, 1, 0)}), post(1), post(1)}, {calls(0, 0), calls(1, 2)}},
      {"SubscriberCancelsEverythingOfAnother",
       {sub(1, 0), sub(2, 0), sub(1, 1), arm(1, {mk(OpKind::CancelAll, 0, 0)}), post(1), post(2)}},
      {"SubscriptionAddedDuringWalkWaitsForTheNextPass",
       {sub(1, 0), arm(0, {mk(OpKind::Subscribe, 1, 1)}), post(1), post(1)}, {calls(1, 1), calls(0, 2)}},
      {"CancelAndResubscribeDuringWalkIsNotCalledInThatPass",
       {sub(1, 0), sub(1, 1), arm(1, {mk(OpKind::Cancel, 1, 0), mk(OpKind::Subscribe, 1, 0)}), post(1), post(1)}, {calls(0, 1), calls(1, 2)}},
      {"ShutdownDuringWalk", {pub(1, 3), sub(1, 0), sub(1, 1), sub(1, 2), arm(2, {shutdown}), post(1), post(1)}, {calls(3, 1), calls(2, 1), calls(1, 0), calls(0, 0)}},
      {"ShutdownByThePublisherDuringPost", {pub(1, 3), sub(1, 0), arm(3, {shutdown}), post(1), post(1)}},
      {"ShutdownAndResubscribeInsidePublishersPut",
       {pub(1, 0), sub(1, 1), arm(0, {shutdown, mk(OpKind::Subscribe, 1, 2)}), put(1), put(1)}, {calls(1, 0), calls(2, 1)}},
      {"ShutdownAndResubscribeInsidePublishersPost",
       {pub(1, 0), sub(1, 1), arm(0, {shutdown, mk(OpKind::Subscribe, 1, 2)}), post(1), post(1)}},
      {"PublisherUnpublishesItselfInsideItsGet", {pub(1, 0), arm(0, {mk(OpKind::UnPublish, 1)}), get(1), get(1)}},
      {"PublisherRemovesItselfInsideItsPut",
       {pub(1, 0), pub(2, 0), sub(1, 1), arm(0, {mk(OpKind::RemoveAsPublisher, 0, 0)}), put(1, VK::Tonemap), put(2)}},
      {"PublisherReplacedInsideItsPut",
       {pub(1, 0), sub(1, 1), arm(0, {mk(OpKind::Publish, 1, 5)}), put(1, VK::Palette), put(1, VK::Palette)}},
      {"SplitObjectPublishedThroughItsIdentity",
       {pub(1, 2), call(mk(OpKind::RemoveAsPublisher, 0, 2)), get(1), call(mk(OpKind::RemoveAsPublisher, 0, 2, true)),
        get(1)}},
      {"SubscribeAndUpdateWhoseCallCancelsIt",
       {pub(1, 0), arm(1, {mk(OpKind::Cancel, 1, 1)}), call(mk(OpKind::SubscribeAndUpdate, 1, 1)), post(1)}},
      {"SubscribeAndUpdateWithTheIdentityOfThePublisher",
       {pub(1, 2, true), call(mk(OpKind::SubscribeAndUpdate, 1, 2)), call(mk(OpKind::SubscribeAndUpdate, 1, 2, true))}},
      {"NestedPostsStopAtTheDepthLimit", {sub(1, 0), sub(1, 1), arm(0, {mk(OpKind::Post, 1)}, 55), post(1), post(1)}, {results(0, OpKind::Post, E_FAIL, 1), results(kTopLevel, OpKind::Post, S_OK, 2)}},
      {"NestedPutsStopAtTheDepthLimit", {pub(1, 0), arm(0, {mk(OpKind::Put, 1)}, 55), put(1), put(1)}, {results(0, OpKind::Put, S_FALSE, 1), results(kTopLevel, OpKind::Put, S_OK, 2)}},
      {"NestedPublishesStopAtTheDepthLimit",
       {pub(1, 0), sub(1, 1), arm(1, {mk(OpKind::Publish, 1, 0)}, 55), pub(1, 0), post(1)}, {results(1, OpKind::Publish, E_FAIL, 1)}},
      {"ExtensionFailingToAttachIsReleasedBeforeTheNextAttempt",
       {extension(true, E_FAIL), sub(3000, 0), post(3000), post(3000), extension(true, S_OK), post(3000), post(3000),
        call(shutdown), post(3000)}, {created(4)}},
      {"ExtensionThatCannotBeCreated", {pub(3000, 1), post(3000), extension(true, S_OK), post(3000), post(3000)}},
      {"ExtensionSubscribingInAttachHearsTheCreatingPost",
       {extension(true, S_OK, {mk(OpKind::Subscribe, 3000, 4)}), post(3000), post(3000)}},
      {"ShutdownInsideAttachLeavesTheExtensionUnattached",
       {sub(3000, 0), extension(true, S_OK, {shutdown}), post(3000), post(3000)}},
      {"PostingInsideAttachStartsNestedAttemptsToTheDepthLimit",
       {sub(3000, 0), extension(true, S_OK, {mk(OpKind::Post, 3000)}), post(3000), post(3000)}, {created(50), results(kExtension, OpKind::Post, E_FAIL, 1)}},
      {"FailingNestedAttemptsInsideAttach",
       {sub(3000, 0), extension(true, E_FAIL, {mk(OpKind::Post, 3000)}), post(3000), extension(true, S_FALSE),
        post(3000), post(3000)}},
      {"DestructionWithoutShutdownReleasesEverything",
       {call(mk(OpKind::Initialize, 0, 6)), pub(1, 0), sub(1, 1), sub(2, 2, true), extension(true, S_OK), post(3000),
        recreate, post(1)}},
      // Pointers wider than the cookie: two subscribed objects whose pointers share the low 32
      // bits must still get cookies of their own, and cancelling one must leave the other.
      {"CookiesTellApartPointersThatShareTheirLow32Bits",
       {sub(1, 0), sub(1, 1), sub(2, 1), call(mk(OpKind::Cancel, 1, 1)), post(1), call(mk(OpKind::CancelAll, 0, 1)),
        post(1), post(2)},
       {calls(0, 2), calls(1, 0)},
       true},
      {"SecondInitializeReleasesTheFirstObject",
       {call(mk(OpKind::Initialize, 0, 6)), call(mk(OpKind::Initialize, 0, 7)), call(shutdown),
        call(mk(OpKind::Initialize, 0, -1))}},
      {"ValuesOfEveryKind",
       {pub(5, 0), sub(5, 1), put(5, VK::Value), put(5, VK::Rect), put(5, VK::Palette), put(5, VK::Pixel),
        put(5, VK::Point), put(5, VK::Tonemap), put(5, VK::Histogram), put(5, VK::Matrix), put(5, VK::String),
        put(5, VK::Table), get(5, VK::Value), get(5, VK::Rect), get(5, VK::Palette), get(5, VK::Pixel),
        get(5, VK::Point), get(5, VK::Tonemap), get(5, VK::TransformMap), get(5, VK::Histogram), get(5, VK::Matrix),
        get(5, VK::String), get(5, VK::Table), get(5, VK::LogPalette), get(6, VK::String), put(6, VK::String)}},
  };
}

class CollabModelScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(CollabModelScenario, AgreesWithModel) {
  const Scenario &sc = GetParam();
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

// Objects that call the broker from their last Release, in the middle of whatever the broker is
// doing (Shutdown among it). Where the broker releases what it holds is its own business, so no
// model judges the calls; what counts is that nothing released is touched (ASan), nobody is
// called without a reference and every reference comes back.
TEST(CollabModel, BrokerCallsFromTheLastRelease) {
  for (uint64_t seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TaskMemoryWatch memory;
    ASSERT_TRUE(memory.Registered());
    LiveWorld live;
    Generator gen(seed);
    for (int step = 0; step < 3000; ++step) {
      Step s = randomStep(gen);
      if (s.type == Step::Recreate || s.type == Step::Disarm) continue;
      if (s.type == Step::Arm && gen.chance(50)) {
        live.component(s.comp).armOnRelease(s.ops);
        continue;
      }
      switch (s.type) {
        case Step::Call: live.execute(s.ops[0], kTopLevel); break;
        case Step::Arm:
          for (int i = 0; i < s.times; ++i) live.component(s.comp).arm(s.ops);
          break;
        case Step::Extension: live.setExtensionScript(s.extension); break;
        default: break;
      }
      for (const Event &e : live.takeEvents()) ASSERT_NE(e.type, Ev::Fault) << "step " << step << ": " << describe(e);
    }
    // A release reaction may subscribe again while Shutdown runs; a few rounds give everything back.
    Op shutdown;
    shutdown.kind = OpKind::Shutdown;
    for (int round = 0; round < 8; ++round) live.execute(shutdown, kTopLevel);
    for (int i = 0; i < kComponents; ++i) live.component(i).disarm();
    live.execute(shutdown, kTopLevel);
    for (const Event &e : live.takeEvents()) ASSERT_NE(e.type, Ev::Fault) << describe(e);
    ASSERT_EQ(live.destroyBroker(), 0u);
    for (int i = 0; i < kComponents; ++i) EXPECT_EQ(live.component(i).refs(), 0) << "c" << i;
    for (const auto &x : live.extensions()) EXPECT_EQ(x->refs(), 0);
    EXPECT_TRUE(live.takeEvents().empty());
    EXPECT_EQ(memory.Live(), 0);
    live.createBroker();
  }
}

// Fresh seeds until the time is up; prints the seed of a failing run.
TEST(CollabModel, TimeBounded) {
  if (g_durationSeconds <= 0) GTEST_SKIP() << "run with --duration=SECONDS";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(g_durationSeconds);
  std::random_device rd;
  int runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    uint64_t seed = (static_cast<uint64_t>(rd()) << 32) | rd();
    std::string failure = runSeed(seed, g_steps);
    ++runs;
    if (!failure.empty()) {
      std::printf("failing seed: %llu\n", static_cast<unsigned long long>(seed));
      FAIL() << failure;
    }
  }
  std::printf("%d runs of %d steps agreed with the model\n", runs, g_steps);
}

TEST(CollabModel, Replay) {
  if (g_replaySeed == 0) GTEST_SKIP() << "run with --seed=N";
  std::string failure = runSeed(g_replaySeed, g_steps);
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
