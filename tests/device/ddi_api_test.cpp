/*
 * Checks the frame that device commands are built on, using three small subclasses: a read, a
 * write with data, and one that supplies its own reply array. A command holds one block with the
 * CDB first and the outgoing data behind it; PrepareCommand fills in the CDB, and ProcessResponse
 * later stores a reply that GetResponse hands out. The tests pin down the defaults, that preparing
 * twice leaves the data alone, and that the command keeps and replaces its own copy of the reply.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ddi_api.h"

namespace {

// A read command whose CDB carries one parameter byte.
class ReadThing : public CKvDdiApi {
 public:
  // The 12 is the expected length that GetResponseSize reports until a reply arrives and its real
  // length takes over.
  explicit ReadThing(u8 param) : CKvDdiApi(16, 0, "ReadThing"), m_param(param) { m_responseLength = 12; }
  void PrepareCommand() override {
    m_commandBlock->SetAt(0, 0xC0);
    m_commandBlock->SetAt(1, 0x10);
    m_commandBlock->SetAt(2, m_param);
  }
  u8 m_param;
};

// A write command with a data-out phase.
class WriteThing : public CKvDdiApi {
 public:
  // The block is 16 + 4 = 20 bytes long, and 600 replaces the default timeout of 120.
  WriteThing() : CKvDdiApi(16, 4, "WriteThing") { m_timeout = 600; }
  void PrepareCommand() override {
    // Sets CDB bytes only. Clearing the whole block here would wipe the data that SetData placed
    // from offset 16 on.
    m_commandBlock->SetAt(0, 0xC1);
    m_commandBlock->SetAt(1, 0x21);
  }
  int IsWrite() override { return 1; }
  ErrorCode SetData(const std::vector<u8>& d) {
    // Checked before the write, so five bytes for a four-byte data area leave the block as it was.
    if (d.size() > static_cast<size_t>(m_dataOutLength)) return ERR_DATA_SIZE_EXCEEDS_ARRAY;
    return m_commandBlock->WriteBytes(d.data(), static_cast<u32>(d.size()), 16);
  }
};

// Builds its reply array itself and hands it to the frame.
class PresetReply : public CKvDdiApi {
 public:
  PresetReply() : CKvDdiApi(16, 0, "PresetReply") {
    m_responseLength = 2;
    AdoptResponse(new CKvByteArray(2, "CKvByteArray"));
  }
  void PrepareCommand() override {}
  ErrorCode ProcessResponse(CKvByteArray* reply) override {
    ErrorCode rc = CKvDdiApi::ProcessResponse(reply);
    // The base class has just stored a copy of the reply; adopting another array must free that
    // copy and take over this one.
    AdoptResponse(new CKvByteArray(5, "CKvByteArray"));
    return rc;
  }
};

std::vector<u8> Bytes(CKvByteArray* a) {
  std::vector<u8> v(a->GetCount());
  a->ReadBytes(v.data(), a->GetCount(), 0);
  return v;
}

TEST(CKvDdiApi, FrameDefaults) {
  ReadThing r(7);
  EXPECT_EQ(r.GetLastError(), 0);
  EXPECT_EQ(r.GetObjName(), "ReadThing");
  EXPECT_EQ(r.GetTimeout(), 120u);
  EXPECT_EQ(r.GetCdbLength(), 16);
  EXPECT_EQ(r.IsWrite(), 0);
  EXPECT_EQ(r.GetCommandBlock()->GetCount(), 16u);
  EXPECT_EQ(r.GetResponse(), nullptr);
  u32 n = 0;
  EXPECT_EQ(r.GetResponseSize(&n), 0);
  EXPECT_EQ(n, 12u);
  r.PrepareCommand();
  std::vector<u8> cdb(16, 0);
  cdb[0] = 0xC0;
  cdb[1] = 0x10;
  cdb[2] = 7;
  EXPECT_EQ(Bytes(r.GetCommandBlock()), cdb);
}

TEST(CKvDdiApi, DataOutSurvivesASecondPrepare) {
  WriteThing w;
  EXPECT_EQ(w.GetCommandBlock()->GetCount(), 20u);
  EXPECT_EQ(w.GetTimeout(), 600u);
  EXPECT_EQ(w.SetData({1, 2, 3, 4, 5}), ERR_DATA_SIZE_EXCEEDS_ARRAY);
  ASSERT_EQ(w.SetData({1, 2, 3, 4}), 0);
  w.PrepareCommand();
  w.PrepareCommand();
  std::vector<u8> all = Bytes(w.GetCommandBlock());
  EXPECT_EQ(std::vector<u8>(all.begin() + 16, all.end()), (std::vector<u8>{1, 2, 3, 4}));
  EXPECT_EQ(all[0], 0xC1);
}

TEST(CKvDdiApi, ProcessResponseKeepsItsOwnCopy) {
  ReadThing r(1);
  CKvByteArray reply(12, "CKvByteArray");
  reply.SetAt(0, 0xAA);
  reply.SetAt(11, 0x55);
  ASSERT_EQ(r.ProcessResponse(&reply), 0);
  // Changing the caller's array afterwards must not show in the stored response, which still reads
  // 0xAA.
  reply.SetAt(0, 0);
  ASSERT_NE(r.GetResponse(), nullptr);
  EXPECT_NE(r.GetResponse(), &reply);
  unsigned char b = 0;
  r.GetResponse()->GetAt(0, &b);
  EXPECT_EQ(b, 0xAA);
  u32 n = 0;
  r.GetResponseSize(&n);
  EXPECT_EQ(n, 12u);

  // A second reply replaces the first; its length becomes the response length.
  CKvByteArray shorter(3, "CKvByteArray");
  ASSERT_EQ(r.ProcessResponse(&shorter), 0);
  r.GetResponseSize(&n);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(r.GetResponse()->GetCount(), 3u);
}

TEST(CKvDdiApi, OneOwnerOfTheResponseWhateverReplacesIt) {
  // Run under the sanitizers: a double delete or a leak fails this test.
  PresetReply p;
  ASSERT_NE(p.GetResponse(), nullptr);
  CKvByteArray reply(2, "CKvByteArray");
  EXPECT_EQ(p.ProcessResponse(&reply), 0);
  EXPECT_EQ(p.GetResponse()->GetCount(), 5u);
  // This pass starts with the adopted five-byte array in place, so that one has to be released as
  // well.
  EXPECT_EQ(p.ProcessResponse(&reply), 0);
}

}  // namespace
