// A fresh broker per test, with fakes whose references are checked when the test ends.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CollabTestSupport.h"
#include "Collaborator.h"

class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_liveAtStart = FakeCallback::s_live;
    m_pObject = new CComObject<CCollaborator>();
    m_pObject->AddRef();
    b = m_pObject;
  }

  // The broker goes first (without Shutdown: destruction releases what the lists hold); then
  // every fake must hold exactly the test's own reference again, and handed-over fakes be gone.
  void TearDown() override {
    if (m_pObject) m_pObject->Release();
    m_pObject = nullptr;
    for (auto &f : m_fakes) {
      EXPECT_EQ(f->Refs(), 1) << f->Name() << " holds references the module did not give back";
      EXPECT_FALSE(f->DroppedToZero()) << f->Name() << " was released once too often";
    }
    m_fakes.clear();
    EXPECT_EQ(FakeCallback::s_live, m_liveAtStart) << "a handed-over fake was never released";
  }

  FakeCallback &Fake(const std::string &name, bool offersCallback = true) {
    m_fakes.push_back(std::make_unique<FakeCallback>(name, &log, offersCallback));
    return *m_fakes.back();
  }
  // A fake whose only reference is handed to the caller: its last Release deletes it.
  FakeCallback *HeapFake(const std::string &name) {
    FakeCallback *f = new FakeCallback(name, &log);
    f->DeleteOnLastRelease();
    return f;
  }

  // A heap fake published to the message, whose only reference is then the broker's.
  FakeCallback *PublishedHeapFake(int message, const std::string &name) {
    FakeCallback *f = HeapFake(name);
    Publish(message, *f);
    f->Release();
    return f;
  }
  // Logs "<name>.gone" when the fake's last reference goes.
  void LogWhenGone(FakeCallback *f) {
    f->OnRelease([this, name = f->Name()](LONG n) {
      if (n == 0) log.Add(name + ".gone");
    });
  }

  ULONG Subscribe(int message, FakeCallback &f) {
    ULONG cookie = 0xdeadbeef;
    EXPECT_EQ(b->CollabSubscribe(message, f.Unk(), &cookie), S_OK);
    return cookie;
  }
  // Publishing with the object's IUnknown: the broker keeps its ICollaboratorCallback pointer.
  void Publish(int message, FakeCallback &f) { EXPECT_EQ(b->CollabPublish(message, f.Unk()), S_OK); }

  CCollaborator *b = nullptr;
  CComObject<CCollaborator> *m_pObject = nullptr;
  CallLog log;

 private:
  std::vector<std::unique_ptr<FakeCallback>> m_fakes;
  int m_liveAtStart = 0;
};
