// The transport's shared half, driven against the simulated player through
// a transport whose exchange goes to the player's command responder.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kv_format.h"
#include "player_transport.h"
#include "responder.h"
#include "scsi.h"
#include "updater.h"
#include "vendor_commands.h"

namespace {

typedef std::vector<u8> Bytes;

// Answers sense-code lookups and keeps the codes it was asked for, so a test can tell a lookup
// from a plain hex dump. One code, 0x0519, is known. Another code still fills the text but returns
// an error, and the transport is then expected to put the dump after that text.
class SenseTexts : public CKvBaseToResource {
 public:
  ErrorCode GetSenseText(u16 code, std::wstring* text, BOOL forLog) override {
    asked.push_back(code);
    EXPECT_FALSE(forLog);
    if (code == 0x0519) {
      *text = L"The media is busy.";
      return ERR_SUCCESS;
    }
    *text = KvFormat(L"Undefined sense code 0x%04X.", code);
    return ERR_UNDEFINED_SENSE;
  }
  ErrorCode LoadStringToWString(UINT, std::wstring*) override { return ERR_LOAD_STRING; }
  std::vector<u16> asked;
};

// Pads with zeros up to the fixed length of SenseData, so a 14-byte list appears in the dumps as
// 18 bytes with four trailing 0x0. The list must not be longer than the array, since std::copy
// does not check.
kvsim::SenseData Sense(const Bytes& bytes) {
  kvsim::SenseData s{};
  std::copy(bytes.begin(), bytes.end(), s.begin());
  return s;
}

class Transport : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the player, responder and updater exist before scsi
  // is built from them, and scsi is destroyed before they are.
  Transport() : responder(player), updater(&config, "CKvUpdater"), scsi(&updater, &responder) {
    updater.SetResource(&texts);
  }

  kvsim::PlayerModel player;
  kvsim::Responder responder;
  CKvConfigInfo config;
  CKvUpdater updater;
  SenseTexts texts;
  PlayerTransport scsi;
};

TEST_F(Transport, ProtocolVersionAndVolumeFlagComeFromThePlayer) {
  player.protocolMajor = 4;
  player.protocolMinor = 2;
  player.volumeFlag = false;
  u8 major = 0, minor = 0;
  // Starts as the opposite of the value set on the player, so a call that left it untouched would
  // fail the check.
  bool flag = true;
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), 0);
  EXPECT_EQ(scsi.GetProtocolVersionMinor(&minor), 0);
  EXPECT_EQ(scsi.GetMediaVolumeFlag(&flag), 0);
  EXPECT_EQ(major, 4);
  EXPECT_EQ(minor, 2);
  EXPECT_FALSE(flag);

  std::vector<kvsim::Exchange> log = responder.Exchanges();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].cdb, Bytes({0xC0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log[0].direction, kvsim::Direction::kToHost);
  EXPECT_EQ(log[0].replyLength, 2u);
  EXPECT_EQ(log[0].timeoutSeconds, 120u);
  EXPECT_EQ(log[2].cdb, Bytes({0xC0, 0x02, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log[2].replyLength, 1u);
}

TEST_F(Transport, FailedRequestLeavesTheOutputAndRecordsTheSenseText) {
  // The key byte at index 2 is 0x09, so bytes 12 and 13, 0x05 and 0x19, are joined high byte first
  // into the code 0x0519.
  responder.AddFault(kvsim::Fault::CheckCondition(0xC0, 0x00, Sense({0x70, 0, 0x09, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x05, 0x19})));
  u8 major = 0xAB;
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_SCSI_SEND);
  EXPECT_EQ(major, 0xAB);
  // The command's failure goes into the updater's error record and does not become the transport's
  // own last error.
  EXPECT_EQ(scsi.GetLastError(), 0);
  EXPECT_EQ(updater.m_error->GetName(), "CKvScsi_Test");
  EXPECT_EQ(updater.m_error->GetError(), ERR_SCSI_SEND);
  EXPECT_EQ(updater.m_error->GetText(), L"The media is busy.");
  EXPECT_EQ(texts.asked, std::vector<u16>({0x0519}));
}

TEST_F(Transport, SenseDataBecomesText) {
  // An empty asked list means that no lookup may happen. The whole of byte 2 has to equal 0x09:
  // 0x29 has the same low four bits and yet goes straight to the dump.
  struct Case {
    const char* what;
    Bytes sense;
    std::wstring text;
    std::vector<u16> asked;
  } cases[] = {
      {"vendor status the service knows",
       {0x70, 0, 0x09, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x05, 0x19},
       L"The media is busy.",
       {0x0519}},
      {"key 9 with a flag bit set is not vendor specific",
       {0x70, 0, 0x29, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x05, 0x19},
       L"0x70, 0x0, 0x29, 0x0, 0x0, 0x0, 0x0, 0xa, 0x0, 0x0, 0x0, 0x0, 0x5, 0x19, 0x0, 0x0, 0x0, 0x0",
       {}},
      {"vendor status the service does not know",
       {0x70, 0, 0x09, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x0A, 0x01},
       L"Undefined sense code 0x0A01.\n0x70, 0x0, 0x9, 0x0, 0x0, 0x0, 0x0, 0xa, 0x0, 0x0, 0x0, 0x0, 0xa, 0x1, 0x0, 0x0, "
       L"0x0, 0x0",
       {0x0A01}},
      {"illegal request", {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20}, L"0x70, 0x0, 0x5, 0x0, 0x0, 0x0, 0x0, 0xa, 0x0, 0x0, 0x0, 0x0, 0x20, 0x0, 0x0, 0x0, 0x0, 0x0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    texts.asked.clear();
    // Drops the previous row's fault, which matches the same command bytes and could otherwise
    // answer in place of this row's.
    responder.ClearFaults();
    responder.AddFault(kvsim::Fault::CheckCondition(0xC0, 0x00, Sense(c.sense)));
    u8 major = 0;
    EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_SCSI_SEND);
    EXPECT_EQ(updater.m_error->GetText(), c.text);
    // Checked before the next line, because building the text again may look the code up again.
    EXPECT_EQ(texts.asked, c.asked);
    EXPECT_EQ(scsi.GetSenseText(), c.text);  // the stored sense gives the same text again
  }
}

TEST_F(Transport, PlayerRefusalOfAnUnknownCommandIsAHexDump) {
  class Unknown : public CKvDdiApi {
   public:
    Unknown() : CKvDdiApi(16, 0, "Unknown") {}
    void PrepareCommand() override {
      m_commandBlock->SetAt(0, 0xC0);
      m_commandBlock->SetAt(1, 0xEE);
      m_responseLength = 4;
    }
  } command;
  EXPECT_EQ(scsi.SendDdiCommand(&command), ERR_SCSI_SEND);
  std::wstring text = scsi.GetSenseText();
  // Eighteen characters cover the first three bytes, up to the key 0x05, and the prefix of the
  // fourth; the rest of the sense is left open.
  EXPECT_EQ(text.substr(0, 18), L"0x70, 0x0, 0x5, 0x");
  EXPECT_TRUE(texts.asked.empty());
}

TEST_F(Transport, StoredSenseOfAnyLength) {
  EXPECT_EQ(scsi.GetSenseText(), L"");
  struct Case {
    Bytes sense;
    std::wstring text;
    std::vector<u16> asked;
  } cases[] = {
      // Too short for the code: looked up as 0.
      {{0x70, 0, 0x09, 0, 0, 0, 0, 0x0A}, L"Undefined sense code 0x0000.\n0x70, 0x0, 0x9, 0x0, 0x0, 0x0, 0x0, 0xa", {0}},
      {{0x70, 0, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05},
       L"Undefined sense code 0x0000.\n0x70, 0x0, 0x9, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x5",
       {0}},
      {{0x70, 0, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x19}, L"The media is busy.", {0x0519}},
      // No key byte at all.
      {{0x70, 0x00}, L"0x70, 0x0", {}},
      {{}, L"", {}},
  };
  for (const Case& c : cases) {
    texts.asked.clear();
    scsi.SetSenseData(c.sense.data(), static_cast<u8>(c.sense.size()));
    EXPECT_EQ(scsi.GetSenseText(), c.text) << c.sense.size();
    EXPECT_EQ(texts.asked, c.asked) << c.sense.size();
  }
}

TEST_F(Transport, WithoutAResourceServiceVendorSenseIsAHexDump) {
  // Replaces the service set by the fixture. Bytes that gave a text above now give neither a text
  // nor an undefined-code line.
  updater.SetResource(nullptr);
  Bytes sense = {0x70, 0, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x19};
  scsi.SetSenseData(sense.data(), static_cast<u8>(sense.size()));
  EXPECT_EQ(scsi.GetSenseText(), L"0x70, 0x0, 0x9, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x5, 0x19");
}

// Lets the base class read the reply but returns a code of its own, so the test can see that
// SendDdiCommand hands back what ProcessResponse returned.
class CountingVersion : public CKvGetProtocolVersion {
 public:
  CountingVersion() : CKvGetProtocolVersion("CKvGetProtocolVersion") {}
  ErrorCode ProcessResponse(CKvByteArray* reply) override {
    ++processed;
    CKvGetProtocolVersion::ProcessResponse(reply);
    return ERR_INCOMPLETE_DATA;
  }
  int processed = 0;
};

class CountingErase : public CKvEraseLogicalDrive {
 public:
  explicit CountingErase(u8 drive) : CKvEraseLogicalDrive(drive, "CKvEraseLogicalDrive") {}
  ErrorCode ProcessResponse(CKvByteArray* reply) override {
    ++processed;
    return CKvEraseLogicalDrive::ProcessResponse(reply);
  }
  int processed = 0;
};

TEST_F(Transport, ReadResultIsProcessResponsesAndWriteResultIsZero) {
  CountingVersion read;
  EXPECT_EQ(scsi.SendDdiCommand(&read), ERR_INCOMPLETE_DATA);
  EXPECT_EQ(read.processed, 1);

  CountingErase write(player.drives.front().number);
  EXPECT_EQ(scsi.SendDdiCommand(&write), 0);
  EXPECT_EQ(write.processed, 0);
  EXPECT_EQ(write.GetResponse(), nullptr);
  ASSERT_EQ(responder.ExchangeCount(), 2u);
  EXPECT_EQ(responder.Exchanges()[1].direction, kvsim::Direction::kToDevice);

  // A failed exchange is returned before any reply is looked at.
  responder.AddFault(kvsim::Fault::DeviceStatus(0xC0, 0x00, 0x0519));
  // A fresh object, so its count starts at 0 and the successful read above cannot blur it.
  CountingVersion failed;
  EXPECT_EQ(scsi.SendDdiCommand(&failed), ERR_SCSI_SEND);
  EXPECT_EQ(failed.processed, 0);
}

TEST_F(Transport, SectorsRoundTripThroughThePlayer) {
  CKvByteArray data(1024, "CKvByteArray");
  for (u32 i = 0; i < 1024; ++i) data.SetAt(i, static_cast<u8>(i * 7 + 1));
  ASSERT_EQ(scsi.WriteSectors(&data, 2, 5, 512), 0);
  CKvByteArray back(1024, "CKvByteArray");
  ASSERT_EQ(scsi.ReadSectors(&back, 2, 5, 512), 0);
  EXPECT_TRUE(back.IsEqual(data));

  std::vector<kvsim::Exchange> log = responder.Exchanges();
  ASSERT_EQ(log.size(), 2u);
  // Sector 5 sits in bytes 2 to 5 and the count 2 in bytes 7 and 8, both high byte first; 2
  // sectors of 512 bytes make the 1024 bytes of data.
  EXPECT_EQ(log[0].cdb, Bytes({0x2A, 0, 0, 0, 0, 5, 0, 0, 2, 0}));
  EXPECT_EQ(log[0].dataOutLength, 1024u);
  EXPECT_EQ(log[1].cdb, Bytes({0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0}));
  EXPECT_EQ(log[1].replyLength, 1024u);
}

// Each exchange answers with `fill` bytes of the next scripted value; the
// first may send another command on the same transport meanwhile, as a
// message pumped during a wait could.
class ScriptedTransport : public PlayerTransport {
 public:
  explicit ScriptedTransport(CKvUpdater* owner) : PlayerTransport(owner, nullptr) {}
  ErrorCode SendCommand(CKvByteArray*, u8, bool, CKvByteArray* response, u32) override {
    const size_t n = sent++;
    if (nested) {
      CKvDdiApi* inner = nested;
      nested = nullptr;
      nestedResult = SendDdiCommand(inner);
    }
    if (n < replies.size()) {
      for (u32 i = 0; i < replies[n].size() && i < response->GetCount(); ++i) response->SetAt(i, replies[n][i]);
      return 0;
    }
    const u8 value = values.at(n);
    for (u32 i = 0; i < fill && i < response->GetCount(); ++i) response->SetAt(i, value);
    return 0;
  }
  std::vector<Bytes> replies;  // whole replies by send, before the values
  std::vector<u8> values;
  size_t sent = 0;
  u32 fill = 0xFFFFFFFF;
  CKvDdiApi* nested = nullptr;
  ErrorCode nestedResult = -1;
};

Bytes Reply(CKvReadLogicalDriveSector* command) {
  CKvByteArray* r = command->GetResponse();
  return r ? Bytes(r->GetPtr(0), r->GetPtr(0) + r->GetCount()) : Bytes();
}

TEST_F(Transport, HeldBuffersServeEachCommandAsNewOnesWould) {
  ScriptedTransport held(&updater);
  held.HoldBuffers(true);
  held.values = {0xAA, 0xBB, 0x11, 0x22};
  CKvReadLogicalDriveSector first(1, 4, 0, 2, "CKvReadLogicalDriveSector");
  ASSERT_EQ(held.SendDdiCommand(&first), 0);
  EXPECT_EQ(Reply(&first), Bytes(8, 0xAA));
  // A short reply: the rest is zero, not the bytes of the reply before.
  held.fill = 3;
  first.SetStartSector(2);
  ASSERT_EQ(held.SendDdiCommand(&first), 0);
  EXPECT_EQ(Reply(&first), Bytes({0xBB, 0xBB, 0xBB, 0, 0, 0, 0, 0}));

  // A command of another size sent while one waits gets buffers of its own.
  held.fill = 0xFFFFFFFF;
  CKvReadLogicalDriveSector outer(1, 4, 0, 1, "CKvReadLogicalDriveSector");
  CKvReadLogicalDriveSector inner(1, 4, 0, 4, "CKvReadLogicalDriveSector");
  held.nested = &inner;
  ASSERT_EQ(held.SendDdiCommand(&outer), 0);
  EXPECT_EQ(held.nestedResult, 0);
  EXPECT_EQ(Reply(&outer), Bytes(4, 0x11));
  EXPECT_EQ(Reply(&inner), Bytes(16, 0x22));

  // Released, the transport goes on with buffers per command.
  held.HoldBuffers(false);
  held.values.push_back(0x33);
  ASSERT_EQ(held.SendDdiCommand(&outer), 0);
  EXPECT_EQ(Reply(&outer), Bytes(4, 0x33));
}

// A transport that cannot tell how much came: a version read sent from the
// pump while a table read waits leaves the table judged by its own length.
TEST_F(Transport, ACommandSentWhileAnotherWaitsLeavesItsReplyLengthAlone) {
  ScriptedTransport t(&updater);
  Bytes table = {0x00, 0x01};
  for (u8 b : {0x01, 0x05, 0x50, 0, 0, 0, 0, 0, 0, 0x10, 0}) table.push_back(b);
  t.replies = {table, Bytes{0x04, 0x01}};
  CKvGetLogicalTable outer(20, "CKvGetLogicalTable");
  CKvGetProtocolVersion inner("CKvGetProtocolVersion");
  t.nested = &inner;
  EXPECT_EQ(t.SendDdiCommand(&outer), ERR_SUCCESS);
  EXPECT_EQ(t.nestedResult, ERR_SUCCESS);
  AllocationTable got;
  outer.GetTable(&got);
  EXPECT_EQ(got.count, 1);
}

TEST_F(Transport, RefusedCommandsAreNeverSent) {
  CKvByteArray big(1025, "CKvByteArray");
  // Two sectors of 512 bytes hold 1024 bytes, one less than the array.
  EXPECT_EQ(scsi.WriteSectors(&big, 2, 0, 512), ERR_DATA_SIZE_EXCEEDS_ARRAY);
  CKvByteArray out(512, "CKvByteArray");
  // 0x10000 sectors do not fit the 16-bit count of the command, whose largest value is 0xFFFF.
  EXPECT_EQ(scsi.ReadSectors(&out, 0x10000, 0, 512), ERR_INVALID_REQUEST);
  EXPECT_EQ(responder.ExchangeCount(), 0u);
}

TEST_F(Transport, DestructorClosesTheHandle) {
  // Manual-reset and already signalled, so a wait on the open handle would succeed at once;
  // WAIT_FAILED therefore shows that the handle is closed.
  HANDLE event = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  auto transport = std::make_unique<PlayerTransport>(&updater, &responder);
  transport->Adopt(event);
  transport.reset();
  EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_FAILED));
}

}  // namespace
