// The vocabulary shared by the live run and the reference model: broker operations, the events
// that a run records, and the deterministic values that travel through the value exchange.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <cstdint>
#include <string>
#include <vector>
#include "CallbackStub.h"
#include "Collaboration.h"

namespace collabmodel {

// Value kinds of the exchange, in interface order (the list of CallbackStub.h).
using VK = ValueKind;

enum class OpKind : int {
  Initialize, Shutdown, Subscribe, SubscribeAndUpdate, Cancel, CancelAll,
  Publish, UnPublish, RemoveAsPublisher, Post, Get, Put,
  // What a component does with its pointer to the broker: gives back the client's reference
  // (the last one: the broker goes when the call under way returns), or makes an AddRef and
  // Release pair on it.
  ReleaseBroker, AddRefRelease
};
const char *opName(OpKind k);

// An object argument: a component's identity pointer, its callback pointer, or null (comp -1).
struct Target {
  int comp = -1;
  bool asCallback = false;
};

struct Op {
  OpKind kind = OpKind::Post;
  int message = 0;
  Target target;
  VK vk = VK::Value;
  uint32_t seed = 0;
};
std::string describe(const Op &op);

// What a component does when one of its methods is called: these broker calls, one after the
// other, and then, if it throws, a C++ exception out of the method instead of an answer.
struct Reaction {
  std::vector<Op> ops;
  bool throws = false;
};
std::string describe(const Reaction &r);

// Callback method codes in events: 0 CollabReceiveMessage, 1+vk Get, 100+vk Put, and 200 for
// QueryInterface asked for ICollaboratorCallback.
constexpr int kReceive = 0;
constexpr int kQuery = 200;
inline int getMethod(VK vk) { return 1 + static_cast<int>(vk); }
inline int putMethod(VK vk) { return 100 + static_cast<int>(vk); }

enum class Ev : int { Call, Result, ExtCreate, ExtAttach, Fault };

// Callers in Result events.
constexpr int kTopLevel = -1;
constexpr int kExtension = -2;

// Fault codes: things a sound broker never makes a test object see.
enum Fault : int {
  kCalledUnreferenced = 1,  // a callback reached an object the broker holds no reference to
  kDroppedDuringCall = 2,   // the callee lost its last reference before its call returned
  kArrayCopied = 3,         // an array argument did not arrive as the caller's own storage
  kStringCopied = 4,        // a BSTR argument did not arrive as the caller's own string
  kOverReleased = 5,        // more Release than AddRef
  kCookieReused = 6,        // a new subscriber got a cookie that names another subscribed pointer
  kCookieChanged = 7,       // a subscribed pointer got a different cookie
  kBadAttach = 8,           // AttachCollaborator got another interface id or pointer
  kBrokerGone = 9,          // the client's last Release destroyed the broker inside a call into it
  kBrokerOutlived = 10,     // the broker was still there after the call that it held itself for
};

struct Event {
  Ev type = Ev::Call;
  int who = 0;      // component, caller, extension instance
  int what = 0;     // method code, OpKind, fault code
  int message = 0;
  uint64_t value = 0;
  HRESULT hr = S_OK;
  uint32_t cookie = 0;
  // Result: how many calls enclose this one (0 for a call from outside). Where a call's result
  // stands in the record, not something the broker decides: not compared.
  int depth = 0;
  bool operator==(const Event &o) const {
    return type == o.type && who == o.who && what == o.what && message == o.message && value == o.value &&
           hr == o.hr && cookie == o.cookie;
  }
  bool operator!=(const Event &o) const { return !(*this == o); }
};
std::string describe(const Event &e);

// Behaviour of each test component: fixed by its index so that model and live run agree.
enum class Kind { Single, Split, NoCallback };
struct Profile {
  Kind kind;
  HRESULT receiveHr;  // ignored by the broker
  HRESULT getHr;      // passed back unchanged by the Get members
  HRESULT putHr;      // ignored by the Put members
};
Profile profileOf(int comp);
constexpr int kComponents = 8;

// Values. A Put builds its argument from the op's seed; the publisher digests what it received.
// A Get presets the caller's storage with a sentinel; the publisher fills it from getSeed.
constexpr size_t kStorageBytes = 16384;
struct alignas(16) Storage {
  unsigned char bytes[kStorageBytes];
};
size_t storageSize(VK vk);
uint32_t getSeed(int comp, int message, VK vk);
uint64_t fnv(const void *p, size_t n, uint64_t h = 1469598103934665603ull);
void presetSentinel(VK vk, Storage &s);
// The publisher's side of a Get: writes the value (allocates the BSTR, points at palette).
void publisherFill(VK vk, uint32_t seed, void *out, unsigned char *paletteBuffer);
// The caller's side after a Get: digests its storage and frees what COM says it owns.
uint64_t callerDigest(VK vk, void *storage);
// A Put argument for kinds passed by value or as array/string: built in storage.
void buildPut(VK vk, uint32_t seed, Storage &s);
// What the publisher digests from a Put argument (gaps of by-value records excluded).
uint64_t putDigest(VK vk, const void *value);
uint64_t expectedPutDigest(VK vk, uint32_t seed);
uint64_t expectedGetDigest(VK vk, bool published, uint32_t seed);
constexpr size_t kPaletteBuffer = 4 + 4 * 3;

}  // namespace collabmodel
