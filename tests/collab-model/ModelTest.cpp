// Randomized model-based test of the broker: long random sequences of every broker operation,
// with callbacks that call the broker themselves, each step checked against the reference model
// (calls in order, with their messages and values; results; cookies; references held).
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include "Live.h"
#include "Model.h"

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
    s.attachHr = chance(60) ? S_OK : E_FAIL;
    s.attachSubscribes = chance(50);
    s.subscriber = target();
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

// One seeded run: returns an empty string when the broker and the model agree throughout.
std::string runSeed(uint64_t seed, int steps) {
  LiveWorld live;
  std::vector<uintptr_t> identity, callback;
  for (int i = 0; i < kComponents; ++i) {
    identity.push_back(reinterpret_cast<uintptr_t>(live.component(i).pointer(false)));
    callback.push_back(reinterpret_cast<uintptr_t>(live.component(i).pointer(true)));
  }
  Model model(identity, callback);
  Generator gen(seed);
  std::vector<std::string> history;

  auto fail = [&](int step, const std::string &what) {
    std::ostringstream out;
    out << "seed " << seed << ", step " << step << ": " << what << "\n  steps before:\n";
    size_t from = history.size() > 12 ? history.size() - 12 : 0;
    for (size_t i = from; i < history.size(); ++i) out << "    " << history[i] << "\n";
    out << "  replay: collab-model --gtest_filter=CollabModel.Replay --seed=" << seed << " --steps=" << steps;
    return out.str();
  };

  auto checkRefs = [&](int step) -> std::string {
    for (int i = 0; i < kComponents; ++i) {
      if (live.component(i).refs() != model.componentRefs(i))
        return fail(step, "component c" + std::to_string(i) + " holds " + std::to_string(live.component(i).refs()) +
                              " references, the model predicts " + std::to_string(model.componentRefs(i)));
    }
    if (static_cast<int>(live.extensions().size()) != model.extensionsCreated())
      return fail(step, std::to_string(live.extensions().size()) + " extension objects created, the model predicts " +
                            std::to_string(model.extensionsCreated()));
    for (size_t i = 0; i < live.extensions().size(); ++i) {
      if (live.extensions()[i]->refs() != model.extensionRefs(static_cast<int>(i)))
        return fail(step, "extension #" + std::to_string(i) + " holds " + std::to_string(live.extensions()[i]->refs()) +
                              " references, the model predicts " + std::to_string(model.extensionRefs(static_cast<int>(i))));
    }
    return {};
  };

  for (int step = 0; step < steps; ++step) {
    int kind = gen.pick(100);
    if (kind < 14) {
      // Arm a reaction: the component's next callback makes this broker call.
      int comp = gen.pick(kComponents);
      Op op = gen.op(true);
      live.component(comp).arm(op);
      model.arm(comp, op);
      history.push_back("arm c" + std::to_string(comp) + ": " + describe(op));
      continue;
    }
    if (kind < 15) {
      // A chain that runs into the call-depth limit: the component reposts or rewrites on
      // every callback.
      int comp = gen.pick(kComponents);
      Op op;
      op.kind = gen.chance(50) ? OpKind::Post : OpKind::Put;
      op.vk = VK::Value;
      op.message = gen.message();
      op.seed = 5;
      for (int i = 0; i < 55; ++i) {
        live.component(comp).arm(op);
        model.arm(comp, op);
      }
      history.push_back("arm c" + std::to_string(comp) + " 55 x " + describe(op));
      continue;
    }
    if (kind < 16) {
      int comp = gen.pick(kComponents);
      live.component(comp).disarm();
      model.disarm(comp);
      history.push_back("disarm c" + std::to_string(comp));
      continue;
    }
    if (kind < 18) {
      ExtensionScript s = gen.extension();
      live.setExtensionScript(s);
      model.setExtensionScript(s);
      history.push_back(std::string("extension: ") + (s.creatable ? "creatable" : "not creatable") +
                        ", attach " + (s.attachHr == S_OK ? "succeeds" : "fails") +
                        (s.attachSubscribes ? ", subscribes c" + std::to_string(s.subscriber.comp) : ""));
      continue;
    }
    if (kind < 19) {
      // Destruction without Shutdown, then a fresh broker.
      history.push_back("release the broker, create another");
      ULONG left = live.destroyBroker();
      std::vector<Event> got = live.takeEvents();
      model.destroyBroker();
      if (left != 0) return fail(step, "the last Release returned " + std::to_string(left));
      if (!got.empty()) return fail(step, "destruction made calls:\n" + eventsText(got, 0, got.size()));
      if (std::string e = checkRefs(step); !e.empty()) return e;
      live.createBroker();
      continue;
    }

    Op op = gen.op(false);
    // 3000 often enough to exercise the extension hook.
    if (op.kind == OpKind::Post && gen.chance(20)) op.message = 3000;
    history.push_back(describe(op));
    live.execute(op, kTopLevel);
    std::vector<Event> got = live.takeEvents();
    std::vector<Event> want = model.run(op, got);
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    if (i != got.size() || i != want.size()) {
      size_t from = i > 6 ? i - 6 : 0;
      return fail(step, "calls differ at event " + std::to_string(i) + "\n  broker:\n" + eventsText(got, from, i + 6) +
                            "  model:\n" + eventsText(want, from, i + 6));
    }
    if (std::string e = checkRefs(step); !e.empty()) return e;
  }

  // The end of a component's life with the broker: Shutdown and the last Release give back
  // every reference.
  Op shutdown;
  shutdown.kind = OpKind::Shutdown;
  live.execute(shutdown, kTopLevel);
  live.takeEvents();
  model.run(shutdown, {});
  ULONG left = live.destroyBroker();
  model.destroyBroker();
  if (left != 0) return fail(steps, "the last Release returned " + std::to_string(left));
  for (int i = 0; i < kComponents; ++i)
    if (live.component(i).refs() != 0)
      return fail(steps, "c" + std::to_string(i) + " still referenced after Shutdown and Release");
  for (size_t i = 0; i < live.extensions().size(); ++i)
    if (live.extensions()[i]->refs() != 0)
      return fail(steps, "extension #" + std::to_string(i) + " still referenced after Shutdown and Release");
  std::vector<Event> rest = live.takeEvents();
  if (!rest.empty()) return fail(steps, "teardown:\n" + eventsText(rest, 0, rest.size()));
  live.createBroker();  // the world's destructor shuts this one down
  return {};
}

class CollabModelSeed : public ::testing::TestWithParam<uint64_t> {};

TEST_P(CollabModelSeed, AgreesWithModel) {
  std::string failure = runSeed(GetParam(), g_steps);
  EXPECT_TRUE(failure.empty()) << failure;
}

INSTANTIATE_TEST_SUITE_P(Fixed, CollabModelSeed,
                         ::testing::Values(1u, 2u, 3u, 7u, 42u, 1234u, 20261218u, 0xC0FFEEu, 0xBADC0DEu, 987654321u));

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
