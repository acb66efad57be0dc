// Every value member: forwarding to the publisher, results, notification after a write, and
// what a publisher may do to the broker from inside its own Get or Put method.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>

#include "BrokerFixture.h"
#include "TaskMemoryWatch.h"

namespace {

// Caller-side storage for every kind of value, preset to a pattern to prove what is untouched.
struct Storage {
  int value;
  tagTrect rect;
  tagThtPalette palette;
  tagTPixel pixel;
  tagPOINT point;
  tagTtoneMap tonemap;
  tagTransformMap transform;
  int histogram[4096];
  double matrix[18];
  BSTR bstr;
  tagINVTABLE table;
  tagLOGPALETTE *logPalette;
  Storage() { std::memset(this, 0xEE, sizeof *this); }
  bool Untouched() const {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(this);
    for (size_t i = 0; i < sizeof *this; ++i)
      if (p[i] != 0xEE) return false;
    return true;
  }
};

struct Member {
  const char *name;      // the broker member without "CollabPublisher"
  const char *callback;  // the callback method the fake records
  bool put;
  HRESULT (*call)(CCollaborator *, int message, Storage *);
  const void *(*argument)(Storage *);  // what the publisher must receive as pointer, if any
};
void PrintTo(const Member &m, std::ostream *os) { *os << m.name; }

const void *NoPointer(Storage *) { return nullptr; }

#define GET_MEMBER(Kind, field)                                                                         \
  Member {                                                                                              \
    #Kind, #Kind, false, [](CCollaborator *b, int m, Storage *s) { return b->CollabPublisher##Kind(m, field); }, \
        [](Storage *s) -> const void * { return field; }                                                \
  }
#define PUT_MEMBER(Kind, value)                                                                              \
  Member {                                                                                                   \
    #Kind, #Kind, true, [](CCollaborator *b, int m, Storage *s) { (void)s; return b->CollabPublisher##Kind(m, value); }, \
        NoPointer                                                                                            \
  }

const Member kMembers[] = {
    Member{"GetValue", "GetValue", false,
           [](CCollaborator *b, int m, Storage *s) { return b->CollabPublisherGetValue(m, &s->value); }, NoPointer},
    PUT_MEMBER(PutValue, 17),
    GET_MEMBER(GetRect, &s->rect),
    PUT_MEMBER(PutRect, s->rect),
    GET_MEMBER(GetPalette, &s->palette),
    PUT_MEMBER(PutPalette, s->palette),
    GET_MEMBER(GetPixel, &s->pixel),
    PUT_MEMBER(PutPixel, s->pixel),
    GET_MEMBER(GetPoint, &s->point),
    PUT_MEMBER(PutPoint, s->point),
    GET_MEMBER(GetTonemap, &s->tonemap),
    PUT_MEMBER(PutTonemap, s->tonemap),
    GET_MEMBER(GetTransformMap, &s->transform),
    GET_MEMBER(GetHistogram, s->histogram),
    Member{"PutHistogram", "PutHistogram", true,
           [](CCollaborator *b, int m, Storage *s) { return b->CollabPublisherPutHistogram(m, s->histogram); },
           [](Storage *s) -> const void * { return s->histogram; }},
    GET_MEMBER(GetMatrix, s->matrix),
    Member{"PutMatrix", "PutMatrix", true,
           [](CCollaborator *b, int m, Storage *s) { return b->CollabPublisherPutMatrix(m, s->matrix); },
           [](Storage *s) -> const void * { return s->matrix; }},
    GET_MEMBER(GetString, &s->bstr),
    Member{"PutString", "PutString", true,
           [](CCollaborator *b, int m, Storage *s) { return b->CollabPublisherPutString(m, s->bstr); },
           [](Storage *s) -> const void * { return s->bstr; }},
    GET_MEMBER(GetTable, &s->table),
    PUT_MEMBER(PutTable, s->table),
    GET_MEMBER(GetLogPalette, &s->logPalette),
};
static_assert(std::size(kMembers) == kValueMembers, "one row for each Get and Put of every value kind");

class MemberTest : public BrokerTest, public ::testing::WithParamInterface<Member> {
 protected:
  void TearDown() override {
    if (GetParam().call && std::string(GetParam().name) == "GetString" && storage->bstr != nullptr &&
        reinterpret_cast<ULONG_PTR>(storage->bstr) != static_cast<ULONG_PTR>(0xEEEEEEEEEEEEEEEEull))
      SysFreeString(storage->bstr);
    BrokerTest::TearDown();
  }
  std::unique_ptr<Storage> storage = std::make_unique<Storage>();
  static constexpr int kMessage = -5;
};

TEST_P(MemberTest, WithoutAnEntryReturnsFalseAndCallsNobody) {
  EXPECT_EQ(GetParam().call(b, kMessage, storage.get()), S_FALSE);
  EXPECT_TRUE(storage->Untouched());
}

TEST_P(MemberTest, WithSubscribersButNoPublisherNotifiesNobody) {
  FakeCallback &s = Fake("s");
  Subscribe(kMessage, s);
  HRESULT hr = GetParam().call(b, kMessage, storage.get());
  EXPECT_EQ(hr, GetParam().put ? S_OK : S_FALSE);
  EXPECT_EQ(log.Text(), "");
  if (!GetParam().put) {
    EXPECT_TRUE(storage->Untouched());
  }
}

TEST_P(MemberTest, ForwardsToThePublishersMethodOfTheSameKind) {
  const Member &m = GetParam();
  FakeCallback &p = Fake("p"), &s1 = Fake("s1"), &s2 = Fake("s2");
  Subscribe(kMessage, s1);
  Subscribe(kMessage, s2);
  Publish(kMessage, p);
  log.Clear();
  // Reading members pass the publisher's result through; writing members drop it.
  p.Returns(m.callback, m.put ? E_FAIL : static_cast<HRESULT>(2));
  EXPECT_EQ(m.call(b, kMessage, storage.get()), m.put ? S_OK : static_cast<HRESULT>(2));
  std::string expected = std::string("p.") + m.callback + "(-5)";
  if (m.put) expected += ",s2,s1";
  EXPECT_EQ(log.Take(), expected);
  if (m.argument(storage.get()) != nullptr) {
    EXPECT_EQ(p.m_lastPointer, m.argument(storage.get()));
  }
  EXPECT_EQ(b->m_nCallDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(AllMembers, MemberTest, ::testing::ValuesIn(kMembers),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BrokerTest, GetPassesThePublishersResultThroughUnchanged) {
  FakeCallback &p = Fake("p");
  Publish(1, p);
  for (HRESULT hr : {S_OK, S_FALSE, static_cast<HRESULT>(0x00040000), E_FAIL, E_OUTOFMEMORY}) {
    p.Returns("GetValue", hr);
    p.m_value = 11;
    int v = static_cast<int>(0xdeadbeef);
    EXPECT_EQ(b->CollabPublisherGetValue(1, &v), hr);
    EXPECT_EQ(v, 11);  // whatever the publisher left there
  }
}

TEST_F(BrokerTest, PutTonemapHandsOverAWholeCopy) {
  FakeCallback &p = Fake("p");
  Publish(1, p);
  auto tm = std::make_unique<tagTtoneMap>();
  unsigned char *bytes = reinterpret_cast<unsigned char *>(tm.get());
  for (size_t i = 0; i < sizeof *tm; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + 7);
  std::string before(reinterpret_cast<const char *>(tm.get()), sizeof *tm);
  EXPECT_EQ(b->CollabPublisherPutTonemap(1, *tm), S_OK);
  ASSERT_EQ(p.m_lastBytes.size(), 8224u);
  EXPECT_EQ(p.m_lastBytes, before);  // every byte, gaps included
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(tm.get()), sizeof *tm), before);  // caller's unchanged
}

TEST_F(BrokerTest, PutHistogramHandsOverTheCallersOwnArray) {
  FakeCallback &p = Fake("p");
  Publish(1, p);
  std::vector<int> histogram(4096, 3);
  EXPECT_EQ(b->CollabPublisherPutHistogram(1, histogram.data()), S_OK);
  EXPECT_EQ(histogram[0], -7);
}

TEST_F(BrokerTest, GetStringPassesThePublishersStringToTheCaller) {
  FakeCallback &p = Fake("p");
  Publish(1, p);
  TaskMemoryWatch memory;
  ASSERT_TRUE(memory.Registered());
  BSTR text = nullptr;
  EXPECT_EQ(b->CollabPublisherGetString(1, &text), S_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 14u);
  EXPECT_EQ(memory.Live(), 1);  // one string, now the caller's to free
  SysFreeString(text);
  EXPECT_EQ(memory.Live(), 0);
}

TEST_F(BrokerTest, PublisherThatAlsoSubscribedIsToldOfEveryWriteItsOwnIncluded) {
  FakeCallback &p = Fake("p"), &writer = Fake("writer");
  Subscribe(1, writer);
  Subscribe(1, p);
  Publish(1, p);
  log.Clear();
  p.On("PutValue", [&](int m) { b->CollabPublisherPutValue(m + 1, 0); });  // no entry: S_FALSE, harmless
  EXPECT_EQ(b->CollabPublisherPutValue(1, 5), S_OK);
  EXPECT_EQ(log.Take(), "p.PutValue(1),p,writer");
  EXPECT_EQ(p.m_value, 5);
}

// ---- A publisher changing the broker from inside its own method ---------------------------

TEST_F(BrokerTest, PublisherUnpublishingItselfInsideItsGetSurvivesTheCall) {
  FakeCallback *p = PublishedHeapFake(1, "p");
  p->Returns("GetValue", static_cast<HRESULT>(3));
  p->On("GetValue", FakeCallback::Reaction{static_cast<HRESULT>(3), [&, p](int m) {
                                             b->CollabUnPublish(m);
                                             p->m_value = 99;  // still alive
                                           }});
  int v = 0;
  EXPECT_EQ(b->CollabPublisherGetValue(1, &v), static_cast<HRESULT>(3));
  EXPECT_EQ(v, 0);  // written before the reaction ran
  EXPECT_EQ(b->CollabPublisherGetValue(1, &v), S_FALSE);
}

TEST_F(BrokerTest, PublisherReplacedInsideItsPutStillLeadsToNotification) {
  FakeCallback &next = Fake("next"), &s = Fake("s");
  Subscribe(1, s);
  FakeCallback *p = PublishedHeapFake(1, "p");
  log.Clear();
  p->On("PutValue", [&](int m) { b->CollabPublish(m, next.Unk()); });  // frees p after its call
  EXPECT_EQ(b->CollabPublisherPutValue(1, 4), S_OK);
  EXPECT_EQ(log.Take(), "p.PutValue(1),s,s");  // the nested publish, then the write's notification
  EXPECT_EQ(b->CollabPublisherPutValue(1, 4), S_OK);
  EXPECT_EQ(log.Take(), "next.PutValue(1),s");
}

TEST_F(BrokerTest, ShutdownInsideAPutNotifiesNobody) {
  FakeCallback &p = Fake("p"), &s = Fake("s");
  Subscribe(1, s);
  Publish(1, p);
  log.Clear();
  p.On("PutTable", [&](int) { b->Shutdown(); });
  auto table = std::make_unique<tagINVTABLE>();
  EXPECT_EQ(b->CollabPublisherPutTable(1, *table), S_OK);
  EXPECT_EQ(log.Take(), "p.PutTable(1)");
}

// ---- The large records passed by value ------------------------------------------------------

namespace whole {

class Publisher : public CCountedCallback {
 public:
  Publisher() : CCountedCallback(1) {}
  std::string m_bytes;
#define NOTE_BYTES(method, Record)                                     \
  STDMETHODIMP method(int, Record v) override {                        \
    m_bytes.assign(reinterpret_cast<const char *>(&v), sizeof v);     \
    return S_OK;                                                       \
  }
  NOTE_BYTES(CollabPutPalette, tagThtPalette)
  NOTE_BYTES(CollabPutTonemap, tagTtoneMap)
  NOTE_BYTES(CollabPutTable, tagINVTABLE)
#undef NOTE_BYTES
};

template <class Record>
using PutMember = HRESULT (STDMETHODCALLTYPE ICollaborator::*)(int, Record);

// Every byte of the record, gaps included, with a pattern that no field repeats.
template <class Record>
void ExpectWhole(ICollaborator *broker, const char *name, PutMember<Record> put) {
  auto record = std::make_unique<Record>();
  unsigned char *bytes = reinterpret_cast<unsigned char *>(record.get());
  for (size_t i = 0; i < sizeof(Record); ++i) bytes[i] = static_cast<unsigned char>(i * 13 + 5);
  const std::string sent(reinterpret_cast<const char *>(bytes), sizeof(Record));
  Publisher publisher;
  ASSERT_EQ(broker->CollabPublish(1, &publisher), S_OK);
  ASSERT_EQ((broker->*put)(1, *record), S_OK);
  EXPECT_EQ(publisher.m_bytes, sent) << name;
  ASSERT_EQ(broker->CollabUnPublish(1), S_OK);
  EXPECT_EQ(publisher.refs, 1);
}

}  // namespace whole

TEST_F(BrokerTest, LargeRecordReachesThePublisherWhole) {
  whole::ExpectWhole<tagThtPalette>(b, "Palette", &ICollaborator::CollabPublisherPutPalette);
  whole::ExpectWhole<tagTtoneMap>(b, "Tonemap", &ICollaborator::CollabPublisherPutTonemap);
  whole::ExpectWhole<tagINVTABLE>(b, "Table", &ICollaborator::CollabPublisherPutTable);
}

}  // namespace
