#include "Ops.h"
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace collabmodel {

const char *opName(OpKind k) {
  static const char *const names[] = {"Initialize", "Shutdown", "Subscribe", "SubscribeAndUpdate",
                                      "CancelSubscription", "CancelSubscriptionAll", "Publish", "UnPublish",
                                      "RemoveAsPublisher", "PostMessage", "Get", "Put", "ReleaseBroker",
                                      "AddRefRelease"};
  return names[static_cast<int>(k)];
}

static std::string targetText(const Target &t) {
  if (t.comp < 0) return "null";
  return "c" + std::to_string(t.comp) + (t.asCallback ? ".cb" : ".unk");
}

std::string describe(const Op &op) {
  std::string s = opName(op.kind);
  switch (op.kind) {
    case OpKind::Shutdown:
    case OpKind::ReleaseBroker:
    case OpKind::AddRefRelease: break;
    case OpKind::Initialize:
    case OpKind::RemoveAsPublisher:
    case OpKind::CancelAll: s += "(" + targetText(op.target) + ")"; break;
    case OpKind::UnPublish:
    case OpKind::Post: s += "(" + std::to_string(op.message) + ")"; break;
    case OpKind::Get:
    case OpKind::Put: s += std::string(ValueKindName(op.vk)) + "(" + std::to_string(op.message) + ")"; break;
    default: s += "(" + std::to_string(op.message) + ", " + targetText(op.target) + ")"; break;
  }
  return s;
}

std::string describe(const Reaction &r) {
  std::string text;
  for (const Op &op : r.ops) text += " " + describe(op);
  return text + (r.throws ? " then throws" : "");
}

std::string describe(const Event &e) {
  char buf[200];
  switch (e.type) {
    case Ev::Call:
      if (e.what == kReceive)
        std::snprintf(buf, sizeof buf, "c%d.CollabReceiveMessage(%d)", e.who, e.message);
      else if (e.what == kQuery)
        std::snprintf(buf, sizeof buf, "c%d.QueryInterface(ICollaboratorCallback)", e.who);
      else if (e.what >= 100)
        std::snprintf(buf, sizeof buf, "c%d.CollabPut%s(%d) value %016llx", e.who, ValueKindName(VK(e.what - 100)),
                      e.message, static_cast<unsigned long long>(e.value));
      else
        std::snprintf(buf, sizeof buf, "c%d.CollabGet%s(%d)", e.who, ValueKindName(VK(e.what - 1)), e.message);
      break;
    case Ev::Result:
      std::snprintf(buf, sizeof buf, "  %s %s(%d) -> 0x%08X value %016llx cookie %08x",
                    e.who == kTopLevel ? "top" : e.who == kExtension ? "ext" : ("c" + std::to_string(e.who)).c_str(),
                    opName(OpKind(e.what)), e.message, static_cast<unsigned>(e.hr),
                    static_cast<unsigned long long>(e.value), e.cookie);
      break;
    case Ev::ExtCreate: std::snprintf(buf, sizeof buf, "extension #%d created", e.who); break;
    case Ev::ExtAttach:
      std::snprintf(buf, sizeof buf, "extension #%d AttachCollaborator (arguments %s) -> 0x%08X", e.who,
                    e.value ? "right" : "WRONG", static_cast<unsigned>(e.hr));
      break;
    case Ev::Fault: {
      static const char *const faults[] = {"",
                                           "called while the broker holds no reference to it",
                                           "lost its last reference during its own call",
                                           "array argument arrived as a copy",
                                           "string argument arrived as a copy",
                                           "released more often than referenced",
                                           "new subscriber got the cookie of another subscribed pointer",
                                           "subscribed pointer got a different cookie",
                                           "AttachCollaborator got the wrong interface id or pointer",
                                           "broker destroyed by the client's Release inside a call into it",
                                           "broker still there after the call that held it returned"};
      const char *what = e.what > 0 && e.what <= kBrokerOutlived ? faults[e.what] : "?";
      std::snprintf(buf, sizeof buf, "FAULT at c%d (message %d): %s", e.who, e.message, what);
      break;
    }
  }
  return buf;
}

Profile profileOf(int comp) {
  static const Profile profiles[kComponents] = {
      {Kind::Single, S_OK, S_OK, S_OK},
      {Kind::Single, E_FAIL, S_FALSE, E_FAIL},
      {Kind::Split, S_OK, E_NOTIMPL, S_OK},
      {Kind::Split, E_NOTIMPL, static_cast<HRESULT>(0x00000002), E_OUTOFMEMORY},
      {Kind::NoCallback, S_OK, S_OK, S_OK},
      {Kind::Single, S_FALSE, E_FAIL, S_FALSE},
      {Kind::Split, S_OK, S_OK, S_OK},
      {Kind::Single, S_OK, E_POINTER, S_OK},
  };
  return profiles[comp];
}

size_t storageSize(VK vk) {
  switch (vk) {
    case VK::Value: return sizeof(int);
    case VK::Rect: return sizeof(tagTrect);
    case VK::Palette: return sizeof(tagThtPalette);
    case VK::Pixel: return sizeof(tagTPixel);
    case VK::Point: return sizeof(tagPOINT);
    case VK::Tonemap: return sizeof(tagTtoneMap);
    case VK::TransformMap: return sizeof(tagTransformMap);
    case VK::Histogram: return 4096 * sizeof(int);
    case VK::Matrix: return 18 * sizeof(double);
    case VK::String: return sizeof(BSTR);
    case VK::Table: return sizeof(tagINVTABLE);
    case VK::LogPalette: return sizeof(tagLOGPALETTE *);
  }
  return 0;
}

uint64_t fnv(const void *p, size_t n, uint64_t h) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

uint32_t getSeed(int comp, int message, VK vk) {
  return static_cast<uint32_t>(comp * 7919 + message * 104729 + static_cast<int>(vk) * 31 + 17);
}

static void pattern(uint32_t seed, void *p, size_t n) {
  uint32_t x = seed * 2654435761u + 1;
  unsigned char *b = static_cast<unsigned char *>(p);
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<unsigned char>(x);
  }
}

static void text(uint32_t seed, WCHAR *out, size_t maxChars) {
  size_t n = 1 + seed % (maxChars - 1);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<WCHAR>('a' + (seed + i * 7) % 26);
  out[n] = 0;
}

static BSTR sentinelString() { return reinterpret_cast<BSTR>(static_cast<uintptr_t>(0x5e5e5e50)); }
static tagLOGPALETTE *sentinelPalette() {
  return reinterpret_cast<tagLOGPALETTE *>(static_cast<uintptr_t>(0x5e5e5e58));
}

void presetSentinel(VK vk, Storage &s) {
  std::memset(s.bytes, 0xA5, sizeof s.bytes);
  if (vk == VK::String) {
    BSTR b = sentinelString();
    std::memcpy(s.bytes, &b, sizeof b);
  } else if (vk == VK::LogPalette) {
    tagLOGPALETTE *p = sentinelPalette();
    std::memcpy(s.bytes, &p, sizeof p);
  }
}

void publisherFill(VK vk, uint32_t seed, void *out, unsigned char *paletteBuffer) {
  if (vk == VK::String) {
    WCHAR buf[32];
    text(seed, buf, 32);
    *static_cast<BSTR *>(out) = SysAllocString(buf);
  } else if (vk == VK::LogPalette) {
    pattern(seed, paletteBuffer, kPaletteBuffer);
    tagLOGPALETTE *p = reinterpret_cast<tagLOGPALETTE *>(paletteBuffer);
    p->palNumEntries = 3;
    *static_cast<tagLOGPALETTE **>(out) = p;
  } else {
    pattern(seed, out, storageSize(vk));
  }
}

uint64_t callerDigest(VK vk, void *storage) {
  if (vk == VK::String) {
    BSTR b;
    std::memcpy(&b, storage, sizeof b);
    if (b == sentinelString()) return 0x5e;
    uint64_t h = fnv(b, SysStringLen(b) * sizeof(WCHAR));
    SysFreeString(b);
    return h;
  }
  if (vk == VK::LogPalette) {
    tagLOGPALETTE *p;
    std::memcpy(&p, storage, sizeof p);
    if (p == sentinelPalette()) return 0x5f;
    return fnv(p, 4 + 4 * static_cast<size_t>(p->palNumEntries));
  }
  return fnv(storage, storageSize(vk));
}

uint64_t expectedGetDigest(VK vk, bool published, uint32_t seed) {
  Storage s;
  unsigned char palette[kPaletteBuffer + 4];
  presetSentinel(vk, s);
  if (published) publisherFill(vk, seed, s.bytes, palette);
  return callerDigest(vk, s.bytes);
}

void buildPut(VK vk, uint32_t seed, Storage &s) {
  if (vk == VK::String) {
    WCHAR buf[32];
    text(seed, buf, 32);
    BSTR b = SysAllocString(buf);
    std::memcpy(s.bytes, &b, sizeof b);
  } else {
    pattern(seed, s.bytes, storageSize(vk));
  }
}

uint64_t putDigest(VK vk, const void *value) {
  if (vk == VK::String) {
    BSTR b = static_cast<BSTR>(const_cast<void *>(value));
    return b ? fnv(b, SysStringLen(b) * sizeof(WCHAR)) : 0;
  }
  if (vk == VK::Tonemap) {
    // The gaps of a by-value record are undefined after a copy: digest the fields.
    const tagTtoneMap *t = static_cast<const tagTtoneMap *>(value);
    uint64_t h = fnv(&t->mapSize, sizeof t->mapSize);
    h = fnv(t->map, sizeof t->map, h);
    h = fnv(&t->gammaFormula, sizeof t->gammaFormula, h);
    h = fnv(&t->containsGammaCurve, 1, h);
    h = fnv(&t->theGamma, sizeof t->theGamma, h);
    h = fnv(&t->monotonic, 1, h);
    return fnv(&t->dirty, 1, h);
  }
  return fnv(value, storageSize(vk));
}

uint64_t expectedPutDigest(VK vk, uint32_t seed) {
  Storage s;
  buildPut(vk, seed, s);
  if (vk == VK::String) {
    BSTR b;
    std::memcpy(&b, s.bytes, sizeof b);
    uint64_t h = putDigest(vk, b);
    SysFreeString(b);
    return h;
  }
  return putDigest(vk, s.bytes);
}

}  // namespace collabmodel
