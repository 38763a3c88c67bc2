/*
 * Runs CKvMtpDevice against a simulated USB bus: which players it accepts, which commands it sends
 * and which face the player shows after a reset. The fixture adds COM to the recovery machine of
 * RecoveryTest. A player has to be plugged in before the device object is built, since status and
 * device are read straight after construction. Resets are then checked twice, in the commands the
 * face recorded and in what reappears on the bus.
 */
#include "mtp_device.h"

#include <cstring>

#include "build_settings.h"
#include "recovery_fixture.h"

namespace {

class MtpTest : public RecoveryTest {
 protected:
  void SetUp() override {
    RecoveryTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(NULL, COINIT_MULTITHREADED)));
  }
  // Runs after the test body, so the device objects held there are gone before COM is closed and
  // the simulated machine is reset.
  void TearDown() override {
    CoUninitialize();
    RecoveryTest::TearDown();
  }
  // The caller owns the result; the tests put it in a unique_ptr.
  static CKvMtpDevice* Find() { return new CKvMtpDevice(L"Drumvik", KV_USB_VENDOR_ID, KV_MTP_PRODUCT_ID); }
};

TEST_F(MtpTest, PlayerIsKnownByManufacturerAndItsUsbKey) {
  struct Case {
    const wchar_t* manufacturer;
    const char* serial;
    bool makeKey;
    bool found;
  };
  // Blanks and letter case in the manufacturer do not matter, but a missing enum key or a serial
  // unfit as a key name hides the player. "KV\x01" "07" is split because the hex escape would
  // otherwise swallow the digits.
  for (Case c : {Case{L"Drumvik", "KV01", true, true}, Case{L"DRUMVIK   ", "KV02", true, true},
                 Case{L"Drumvik", "KV03", false, false}, Case{L"Other", "KV04", true, false},
                 Case{L"Drumvik", "KV\\05", true, false}, Case{L"Drumvik", "KV/06", true, false},
                 Case{L"Drumvik", "KV\x01" "07", true, false}, Case{L"Drumvik", "", true, false}}) {
    SCOPED_TRACE(c.serial);
    kvsim::UsbBus::Get().Reset();
    kvsim::MtpPlayerFace::Settings s;
    s.manufacturer = c.manufacturer;
    s.serial = c.serial;
    s.makeEnumKey = c.makeKey;
    kvsim::MtpPlayerFace::Plug(s);
    std::unique_ptr<CKvMtpDevice> mtp(Find());
    // A player that is not found is no error: the status stays S_OK and the device is null.
    EXPECT_EQ(mtp->GetStatus(), S_OK);
    EXPECT_EQ(mtp->GetDevice() != nullptr, c.found);
    mtp->Close();
  }
}

TEST(MtpSerialNumber, OnlyAPlainKeyNameUpTo126CharactersIsUsable) {
  struct Case {
    std::wstring serial;
    bool usable;
  };
  for (const Case& c : {Case{L"KV01", true}, Case{std::wstring(126, L'K'), true}, Case{std::wstring(127, L'K'), false},
                        Case{L"KV/01", false}, Case{L"KV\\01", false}, Case{L"KV\x1F" L"01", false},
                        Case{L"KV\x7F", false}, Case{L"", false}}) {
    SCOPED_TRACE(testing::Message() << c.serial.size());
    EXPECT_EQ(KvIsUsableSerialNumber(c.serial), c.usable);
  }
  // A serial of 8-bit characters fills the whole identifier.
  WMDMID id;
  std::memset(&id, 0, sizeof(id));
  // All of pID is filled and leaves no terminator, so the length field alone ends the text.
  id.SerialNumberLength = WMDMID_LENGTH;
  std::memset(id.pID, 'K', WMDMID_LENGTH);
  EXPECT_EQ(KvSerialNumberText(id), std::wstring(WMDMID_LENGTH, L'K'));
}

TEST_F(MtpTest, NoDeviceManagerOrNoDevice) {
  std::unique_ptr<CKvMtpDevice> none(Find());
  EXPECT_EQ(none->GetStatus(), S_OK);
  EXPECT_EQ(none->GetDevice(), nullptr);
  EXPECT_EQ(none->ResetToUpdater(), ERR_NOT_SUPPORTED);
  // Set before the next object is built, whose status then reports the failure.
  kvsim::UsbBus::Get().SetDeviceManagerInstalled(false);
  std::unique_ptr<CKvMtpDevice> missing(Find());
  EXPECT_TRUE(FAILED(missing->GetStatus()));
  kvsim::MtpPlayerFace::Settings s;
  s.serialAvailable = false;
  kvsim::UsbBus::Get().SetDeviceManagerInstalled(true);
  kvsim::MtpPlayerFace::Plug(s);
  std::unique_ptr<CKvMtpDevice> noSerial(Find());
  EXPECT_EQ(noSerial->GetStatus(), E_UNEXPECTED);
}

TEST_F(MtpTest, UpdaterVersionAndRefusals) {
  auto face = kvsim::MtpPlayerFace::Plug();
  std::unique_ptr<CKvMtpDevice> mtp(Find());
  ASSERT_NE(mtp->GetDevice(), nullptr);
  CKvVersionInfo version("CKvVersionInfo");
  ASSERT_EQ(mtp->GetUpdaterVersion(&version), ERR_SUCCESS);
  EXPECT_EQ(version.GetMajor(), 1);
  EXPECT_EQ(version.GetMinor(), 2);
  EXPECT_EQ(version.GetRevision(), 3);
  auto sent = face->Commands().back();
  EXPECT_EQ(sent.opCode, MTP_OP_GET_DRIVE_VERSION);
  EXPECT_EQ(sent.numParams, 2u);
  EXPECT_EQ(sent.params[0], 0xFEu);
  EXPECT_EQ(sent.params[1], 7u);
  EXPECT_EQ(sent.nextPhase, 3u);

  // A refusal by the player and a call that fails outright both come back as ERR_NOT_SUPPORTED.
  face->SetResponse(MTP_OP_RESET_TO_RECOVERY, KVRX_MTP_RESPONSE_GENERAL_ERROR);
  EXPECT_EQ(mtp->ResetToRecovery(), ERR_NOT_SUPPORTED);
  face->SetResponse(MTP_OP_RESET_TO_UPDATER, 0);  // the call itself fails
  EXPECT_EQ(mtp->ResetToUpdater(), ERR_NOT_SUPPORTED);
  mtp->Close();
}

TEST_F(MtpTest, ResetsLeadBackToUpdaterMassStorage) {
  {
    auto face = kvsim::MtpPlayerFace::Plug();
    std::unique_ptr<CKvMtpDevice> mtp(Find());
    ASSERT_EQ(mtp->ResetToUpdater(), ERR_SUCCESS);
    EXPECT_EQ(face->Commands().back().numParams, 1u);
    EXPECT_TRUE(UpdaterShown());
    mtp->Close();
  }
  HidePlayer();
  // Recovery, and the boot manager erased and the chip reset, both show the
  // boot ROM, whose download brings the updater.
  for (bool erase : {false, true}) {
    // Each pass starts from an empty bus, without the faces the pass before left.
    kvsim::UsbBus::Get().Reset();
    HidePlayer();
    auto face = kvsim::MtpPlayerFace::Plug();
    std::unique_ptr<CKvMtpDevice> mtp(Find());
    if (erase) {
      // The combined call answers 1 here, where ResetToRecovery answers ERR_SUCCESS.
      EXPECT_EQ(mtp->EraseBootManagerAndReset(), 1);
      ASSERT_EQ(face->Commands().size(), 2u);
      // The erase has to come first, as the chip reset takes the player off the bus.
      EXPECT_EQ(face->Commands()[0].opCode, MTP_OP_ERASE_BOOT_MANAGER);
      EXPECT_EQ(face->Commands()[1].opCode, MTP_OP_CHIP_RESET);
    } else {
      EXPECT_EQ(mtp->ResetToRecovery(), ERR_SUCCESS);
    }
    mtp->Close();
    EXPECT_FALSE(kvsim::UsbBus::Get().IsAttached(face.get()));
    kvsim::PlayerFaces* player = kvsim::Storage::Get().Player();
    ASSERT_TRUE(player->WaitFor(kvsim::Face::kRecoveryHid, 5000));
    ASSERT_TRUE(player->HidFace());
    EXPECT_TRUE(kvsim::UsbBus::Get().IsAttached(player->HidFace().get()));
  }
}

}  // namespace
