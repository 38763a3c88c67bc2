/*
 * Finds the player behind whichever interface it shows at the moment, brings it into a mode that
 * takes update commands and runs the update on it. FindDevice drives this with probes, resets and
 * a recovery download; the outcome is m_mode together with the open device object, and the status
 * alone does not tell whether a player was found. UpdateMedia and the device queries then work
 * through m_mscDevice, so a search that ended in an MSC mode has to come first. The versions of
 * the firmware files need no device and are cached. Waits end early on the stop event; logger and
 * progress are optional.
 */
#include "updater.h"

#include <new>

#include "fw_component.h"
#include "globals.h"
#include "hid_device.h"
#include "mtp_device.h"
#include "recovery_dev.h"
#include "usb_msc_dev.h"
#include "vendor_commands.h"

CKvUpdater::CKvUpdater(CKvConfigInfo* config, std::string name)
    : CKvBase(name),
      m_fileVersions(nullptr),
      m_mainVersion("CKvVersionInfo"),
      m_mode(MODE_NONE),
      m_language(::GetUserDefaultLangID()),
      m_cmdLine(nullptr),
      m_resource(nullptr),
      m_logger(nullptr),
      m_config(config),
      m_mscDevice(nullptr),
      m_mtpDevice(nullptr),
      m_recoveryDevice(nullptr),
      m_hidDevice(nullptr),
      m_progress(nullptr),
      m_error(nullptr),
      m_stopEvent(nullptr),
      m_resetTick(0),
      m_searchSleptMs(0) {
  m_error = new (std::nothrow) CKvError();
  // The object survives without its error record, which is why the probes test m_error before they
  // clear it.
  if (!m_error) m_lastError = ERR_OUT_OF_MEMORY;
}

CKvUpdater::~CKvUpdater() {
  // The device objects may record into the error record while they close.
  CloseDevices();
  delete m_error;
  m_error = nullptr;
  delete m_fileVersions;
}

ErrorCode CKvUpdater::Log(const CString& text) {
  if (!m_logger) return ERR_SUCCESS;
  return m_logger->Log(text);
}

bool CKvUpdater::IsStopSet() {
  if (!m_stopEvent || m_stopEvent == INVALID_HANDLE_VALUE) return false;
  // A poll with no wait. FindDevice asks for the same stop several times, after sleeps that waited
  // on the event too, so the event must be manual-reset; an auto-reset one would be used up by the
  // first wait that sees it.
  return ::WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0;
}

// ---------------------------------------------------------------- device modes and search

namespace {

const DWORD kWaitForDriveMs = 120000;
// The boot ROM shows its HID interface a while after the reset; until
// then "no HID interface" means "not yet", not "came back as something
// else".
const DWORD kRecoveryGraceMs = 10000;
// The Start action's search cannot be stopped while the run is busy: a
// player that never comes back must not hold it for ever. Longer than the
// reset, download and drive waits together. Counted in the search's own
// sleeps, not on the clock: time the machine spends elsewhere must not end
// a search that still waits as it should.
const DWORD kPollingSearchLimitMs = 600000;
// Also the start value handed to the row queries, so a query that stores nothing reads as "no such
// row".
const u8 kNoUpdaterRow = 0xFF;

// A player whose media is not initialised has still been opened and counts as found.
bool IsFoundResult(ErrorCode r) { return r == ERR_SUCCESS || r == ERR_MEDIA_NOT_INITIALIZED; }

// A firmware file that cannot be opened or read ends the search: no other
// face of the player would read it better, and its status is the one the
// user must see.
bool IsFirmwareFileFault(ErrorCode r) { return r == ERR_FIRMWARE_FILE_OPEN || r == ERR_FIRMWARE_FILE_READ; }

}  // namespace

// May be called in any state, also twice in a row. It clears m_mode too, so code that needs the
// mode found must read it before closing.
void CKvUpdater::CloseDevices() {
  if (m_mtpDevice) {
    m_mtpDevice->Close();
    delete m_mtpDevice;
    m_mtpDevice = nullptr;
  }
  delete m_mscDevice;
  m_mscDevice = nullptr;
  delete m_recoveryDevice;
  m_recoveryDevice = nullptr;
  delete m_hidDevice;
  m_hidDevice = nullptr;
  m_mode = MODE_NONE;
}

// Success here does not mean that a player was found: without one the devices are closed and
// m_mode is MODE_NONE, which the caller has to check.
ErrorCode CKvUpdater::OpenMtpDevice() {
  if (!m_mtpDevice) {
    u16 pid = 0, vid = 0;
    m_config->GetMtpPid(&pid);
    m_config->GetMtpVid(&vid);
    wchar_t company[128] = {0};
    m_config->GetCompanyNameW(company, 128);
    m_mtpDevice = new (std::nothrow) CKvMtpDevice(company, vid, pid);
    if (!m_mtpDevice) return ERR_OUT_OF_MEMORY;
  }
  if (m_mtpDevice->GetDevice())
    m_mode = MODE_MTP;
  else
    CloseDevices();
  return ERR_SUCCESS;
}

ErrorCode CKvUpdater::ProbeMscDevice(SearchType type) {
  // Starts from a new object, so nothing of an earlier open is carried into this probe.
  if (m_mscDevice) CloseDevices();
  m_mscDevice = new (std::nothrow) CKvUsbMscDev(this, "CKvUsbMscDev");
  if (!m_mscDevice) return ERR_OUT_OF_MEMORY;
  ErrorCode r = m_mscDevice->GetLastError();
  if (r != ERR_SUCCESS) {
    CloseDevices();
    return r;
  }
  if (type == SEARCH_ANY || type == SEARCH_HOSTLINK_MSC) {
    r = m_mscDevice->Open(MSC_OPEN_NORMAL);
    if (IsFoundResult(r) || r == ERR_LIMITED_DEVICE) {
      // Failures recorded by earlier probes mean nothing once a device answers.
      if (m_error) m_error->Clear();
      if (m_mscDevice->IsLimitedDevice()) {
        Log(L"Found Limited MSC device (SDK2.6xx).");
        m_mode = MODE_LIMITED_MSC;
      } else {
        Log(L"Found Hostlink MSC device.");
        m_mode = MODE_HOSTLINK_MSC;
      }
      return r;
    }
  }
  // Also reached when the normal open failed, so a search for a Hostlink device can end in
  // MODE_UPDATER_MSC.
  r = m_mscDevice->Open(MSC_OPEN_UPDATER);
  if (IsFoundResult(r)) {
    if (m_error) m_error->Clear();
    Log(L"Found Updater MSC device.");
    m_mode = MODE_UPDATER_MSC;
  } else {
    CloseDevices();
  }
  return r;
}

ErrorCode CKvUpdater::ProbeRecoveryDevice() {
  // A device found by an earlier probe is kept as it is. FindDevice relies on this when it goes
  // back to the top of its loop with a recovery device already open.
  if (m_recoveryDevice || m_hidDevice) return ERR_SUCCESS;
  m_recoveryDevice = new (std::nothrow) CKvRecoveryDev(this, "CKvRecoveryDev");
  if (!m_recoveryDevice) return ERR_OUT_OF_MEMORY;
  ErrorCode r = m_recoveryDevice->Open();
  if (r == ERR_SUCCESS) {
    Log(L"Found Player Recovery Class device.");
    m_mode = MODE_RECOVERY_CLASS;
    return ERR_SUCCESS;
  }
  CloseDevices();
  // The HID interface is tried only when the failure was not the firmware file's. If both
  // interfaces fail, the caller gets the HID status.
  if (IsFirmwareFileFault(r)) return r;
  m_hidDevice = new (std::nothrow) CKvHidDevice(this, "CKvHidDevice");
  if (!m_hidDevice) return ERR_OUT_OF_MEMORY;
  r = m_hidDevice->Open();
  if (r == ERR_SUCCESS) {
    Log(L"Found HID device.");
    m_mode = MODE_HID;
    return ERR_SUCCESS;
  }
  CloseDevices();
  return r;
}

// Tries MTP, then MSC, then recovery, and stops at the first that answers. A failed MSC search
// goes on to the recovery probe whatever type was asked for, so the device found may not be the
// kind wanted; FindDevice compares m_mode with what it expects.
ErrorCode CKvUpdater::ProbeDevices(SearchType type) {
  ErrorCode r = ERR_SUCCESS;
  if ((type == SEARCH_ANY || type == SEARCH_MTP) && g_globals.IsMtpUsable()) {
    r = OpenMtpDevice();
    if (r == ERR_SUCCESS && m_mode == MODE_MTP) {
      Log(L"Found MTP device.");
      return ERR_SUCCESS;
    }
    if (r == ERR_SUCCESS) CloseDevices();
  }
  if (type == SEARCH_ANY || type == SEARCH_HOSTLINK_MSC || type == SEARCH_UPDATER_MSC) {
    r = ProbeMscDevice(type);
    if (IsFoundResult(r) || IsFirmwareFileFault(r)) return r;
  }
  if (type == SEARCH_RECOVERY || r != ERR_SUCCESS) r = ProbeRecoveryDevice();
  return r;
}

// Success means either that the reset was sent or that there was nothing to reset; both leave all
// devices closed.
ErrorCode CKvUpdater::ResetToRecovery() {
  Log(L"Trying to Reset To Recovery.");
  ErrorCode r;
  if (m_mtpDevice) {
    if (!m_mtpDevice->GetDevice()) {
      CloseDevices();
      return ERR_SUCCESS;
    }
    r = m_mtpDevice->ResetToRecovery();
    Log(r == ERR_SUCCESS ? L"Sending ResetToRecovery(0x97F3) cmd to MTP device. (PASS)"
                         : L"Sending ResetToRecovery(0x97F3) cmd to MTP device. (FAIL)");
  } else if (m_mscDevice) {
    r = m_mscDevice->ResetToRecovery();
    Log(r == ERR_SUCCESS ? L"Sending ResetToRecovery(0x42) cmd to MSC device. (PASS)"
                         : L"Sending ResetToRecovery(0x42) cmd to MSC device. (FAIL)");
  } else {
    CloseDevices();
    return ERR_SUCCESS;
  }
  // After a failure the device stays open, which EraseBootManager needs when FindDevice falls back
  // to it.
  if (r != ERR_SUCCESS) return r;
  // Starts the grace period in which FindDevice accepts that no HID interface has appeared yet.
  m_resetTick = ::GetTickCount();
  CloseDevices();
  return ERR_SUCCESS;
}

// Neither command's result is looked at, and the search goes on waiting for a recovery device in
// any case.
ErrorCode CKvUpdater::EraseBootManager() {
  Log(L"Trying to Erase BootManager and Reset Chip to force Recovery mode on K1xx.");
  if (m_mtpDevice && m_mtpDevice->GetDevice()) {
    Log(L"Sending EraseBootManager(0x97F2) and ChipReset(0x97F1) cmds to MTP device.");
    m_mtpDevice->EraseBootManagerAndReset();
  } else if (m_mscDevice) {
    Log(L"Sending EraseLogicalDrive(BootManager) and ChipReset cmds to MSC device.");
    m_mscDevice->EraseBootManager();
  }
  m_resetTick = ::GetTickCount();
  CloseDevices();
  return 1;
}

ErrorCode CKvUpdater::SendResetToUpdater() {
  ErrorCode r = ERR_NOT_SUPPORTED;
  if (m_mtpDevice) {
    r = m_mtpDevice->ResetToUpdater();
    Log(r == ERR_SUCCESS ? L"Sending ResetToUpdater(0x97F4) cmd to MTP device. (PASS)"
                         : L"Sending ResetToUpdater(0x97F4) cmd to MTP device. (FAIL)");
  } else if (m_mscDevice) {
    r = m_mscDevice->ResetToUpdater();
    Log(r == ERR_SUCCESS ? L"Sending ResetToUpdater(0x44) cmd to MSC device. (PASS)"
                         : L"Sending ResetToUpdater(0x44) cmd to MSC device. (FAIL)");
  }
  return r;
}

// Lets the player start its own updater only if that is at least as new as the one in the firmware
// files. With 3.2 in the files and 3.1 on the player it answers ERR_NOT_SUPPORTED, and FindDevice
// then takes the recovery route; equal versions pass.
ErrorCode CKvUpdater::ResetToUpdaterIfNotOlder() {
  Log(L"Trying to ResetToUpdater mode on K1xx.");
  u8 row = kNoUpdaterRow;
  m_config->GetUpdaterDriveIndex(&row);
  CKvVersionInfo fileVersion("CKvVersionInfo");
  {
    // The inner scope closes the component before the player is asked for its version.
    CKvFwComponent component(this, row, m_language, "CKvFwComponent");
    if (component.GetLastError() != ERR_SUCCESS) return component.GetLastError();
    component.GetComponentVersion(&fileVersion);
  }
  CKvVersionInfo deviceVersion("CKvVersionInfo");
  CString text;
  ErrorCode r;
  if (m_mtpDevice) {
    text = L"Sending GetUpdaterNandVersion(0x97F5, drvTag:0xFE) cmd to MTP device.";
    r = m_mtpDevice->GetUpdaterVersion(&deviceVersion);
    if (r != ERR_SUCCESS) text += L" (FAIL)";
  } else if (m_mscDevice) {
    text = L"Sending GetAllocationTable(0x05), GetLogicalDriveInfo(0x12):ComponentVersion cmds to MSC device.";
    r = m_mscDevice->GetUpdaterVersion(&deviceVersion);
    if (r != ERR_SUCCESS) text += L"(FAIL)";
  } else {
    return ERR_NOT_SUPPORTED;
  }
  if (r != ERR_SUCCESS) {
    Log(text);
    return ERR_NOT_SUPPORTED;
  }
  text.AppendFormat(L" (PASS) ver: %d%.d%.d", deviceVersion.GetMajor(), deviceVersion.GetMinor(),
                    deviceVersion.GetRevision());
  Log(text);
  if (fileVersion.IsGreaterThan(deviceVersion)) return ERR_NOT_SUPPORTED;
  return SendResetToUpdater();
}

ErrorCode CKvUpdater::ResetToUpdater() {
  ErrorCode r;
  if (m_config->IsSdk3x()) {
    r = ResetToUpdaterIfNotOlder();
  } else {
    Log(L"Trying to ResetToUpdater mode on K2xx or K3xx.");
    r = SendResetToUpdater();
  }
  // Closed only after a reset that worked; otherwise FindDevice still needs the open device for
  // its attempt through recovery.
  if (r == ERR_SUCCESS) CloseDevices();
  return r;
}

ErrorCode CKvUpdater::DownloadFirmwareToRecoveryDevice() {
  ErrorCode r = ERR_SUCCESS;
  if (m_recoveryDevice) {
    Log(L"Downloading firmware to a Player Recovery Class device...");
    r = m_recoveryDevice->Download();
    // The device object is used up by the download, whether it worked or not, so the next probe
    // has to create a new one.
    delete m_recoveryDevice;
    m_recoveryDevice = nullptr;
  } else if (m_hidDevice) {
    Log(L"Downloading firmware to a HID device...");
    r = m_hidDevice->Download();
    delete m_hidDevice;
    m_hidDevice = nullptr;
  }
  Log(r == ERR_SUCCESS ? L"  Done. (PASS)" : L"  Done. (FAIL)");
  return r;
}

void CKvUpdater::WaitForNewDrive(DWORD driveMaskBefore, int polling) {
  // Ticks, not the wall clock: the clock can be set back or forward while
  // it waits. Unsigned differences stay right across the wrap.
  DWORD start = ::GetTickCount();
  // The mask was taken before the download, so a drive that mounted in the meantime skips the
  // wait.
  if (::GetLogicalDrives() == driveMaskBefore) {
    for (;;) {
      if (IsStopSet()) {
        Log(L"Quit waiting for a new Drive to mount.");
        return;
      }
      Pump(polling);
      SleepUnlessStopped(500);
      if (::GetLogicalDrives() != driveMaskBefore) break;
      // With the limit of 120000, a wait begun at tick 5000 gives up once the tick count passes
      // 125000.
      if (::GetTickCount() - start > kWaitForDriveMs) {
        Log(L"No drive showed up after 2 minutes, so quit waiting.");
        return;
      }
    }
  }
  Log(L"A new Drive mounted. Wait 10 seconds for it to stablize...");
  for (int i = 0; i < 5; ++i) {
    if (IsStopSet()) {
      Log(L"Quit waiting for Drive to stablize.");
      return;
    }
    SleepUnlessStopped(1000);
    Pump(polling);
  }
}

ErrorCode CKvUpdater::CheckUpdaterImage() {
  // The rows the two downloads take (the HID one looks for the tag).
  u8 rows[2] = {kNoUpdaterRow, m_config->GetDriveIndexByTag(TAG_UPDATER)};
  // Either lookup falls back to the row with tag 1 when there is no updater row.
  if (m_config->GetUpdaterDriveIndex(&rows[0]) != ERR_SUCCESS) rows[0] = m_config->GetDriveIndexByTag(1);
  if (rows[1] == kNoUpdaterRow) rows[1] = m_config->GetDriveIndexByTag(1);
  for (int i = 0; i < 2; ++i) {
    // When both downloads take the same row, its image is loaded and checked once.
    if (i == 1 && rows[1] == rows[0]) break;
    CKvFwComponent component(this, rows[i], m_language, "CKvFwComponent");
    if (component.GetLastError() != ERR_SUCCESS || !component.IsSourceOpen() ||
        component.GetFormat() == FW_FORMAT_TEXT || component.GetSize() == 0)
      return ERR_FIRMWARE_FILE_OPEN;
  }
  return ERR_SUCCESS;
}

bool CKvUpdater::SleepUnlessStopped(DWORD ms) {
  // The sum stops at the largest value instead of wrapping, since a wrapped count would restart
  // the search limit. At 0xFFFFFF00 only 255 ms are left, so adding 1000 gives 0xFFFFFFFF. The
  // full time is counted even when the stop event cuts the sleep short.
  m_searchSleptMs = ms > 0xFFFFFFFFu - m_searchSleptMs ? 0xFFFFFFFFu : m_searchSleptMs + ms;
  if (!m_stopEvent || m_stopEvent == INVALID_HANDLE_VALUE) {
    ::Sleep(ms);
    return false;
  }
  return ::WaitForSingleObject(m_stopEvent, ms) == WAIT_OBJECT_0;
}

void CKvUpdater::Pump(int polling) {
  // A search without polling does not pump the caller's messages.
  if (polling && m_progress) m_progress->PumpIfNotQuit(1);
}

void CKvUpdater::SetTask(TaskCode code, int steps) {
  if (m_progress) m_progress->SetTask(code, steps);
}

void CKvUpdater::ShowDeviceMode() {
  if (m_progress) m_progress->ShowDeviceMode();
}

// Success can also mean that nothing was found, so callers must look at m_mode as well. A non-zero
// polling value pumps messages, limits the whole search and allows resets inside the loop from the
// start.
ErrorCode CKvUpdater::FindDevice(int polling) {
  // These values carry the search from one pass to the next: type narrows what is probed, the two
  // expect flags name the mode the player must come back in, and mayReset allows a reset inside
  // the loop.
  SearchType type = SEARCH_ANY;
  bool expectRecovery = false;
  bool expectUpdater = false;
  bool mayReset = polling != 0;
  bool modeReady = false;
  ErrorCode last = ERR_SUCCESS;
  const int recoveryOption = m_config->GetRecoveryModeOption();

  m_searchSleptMs = 0;

  // A. Start.
  if (m_mode != MODE_NONE && m_mode != MODE_RECOVERY_CLASS) CloseDevices();
  Log(L"Looking for any KVRX MSC, MTP, HID, or Recovery device.");
  // The status is not needed: m_mode tells the next steps what was found, and the loop probes
  // again.
  ProbeDevices(SEARCH_ANY);
  ShowDeviceMode();

  // B. Switch at once after a device change.
  bool stopNow = false;
  if (!polling && (m_mode == MODE_MTP || m_mode == MODE_LIMITED_MSC ||
                   ((m_mode == MODE_HOSTLINK_MSC || m_mode == MODE_UPDATER_MSC) && recoveryOption != 0))) {
    SetTask(TASK_SWITCHING_MODE, 10);
    bool toRecovery = recoveryOption == 1;
    // Option 1 goes straight to recovery. Option 0 tries the updater first and turns to recovery
    // if that reset is refused, for example because the file's updater is newer.
    if (recoveryOption == 0 && ResetToUpdater() != ERR_SUCCESS) toRecovery = true;
    if (!toRecovery) {
      Log(L"Waiting for a UPDATER MSC device...");
      type = SEARCH_UPDATER_MSC;
      expectUpdater = true;
      SleepUnlessStopped(1000);
    } else if ((last = CheckUpdaterImage()) != ERR_SUCCESS) {
      // Without an image to download, a player in recovery mode stays there.
      stopNow = true;
    } else {
      if (ResetToRecovery() != ERR_SUCCESS) return ERR_SUCCESS;
      Log(L"Waiting for a Player Recovery Class device or a HID device...");
      type = SEARCH_RECOVERY;
      expectRecovery = true;
      mayReset = true;
      SleepUnlessStopped(1000);
    }
  }

  // C. Ready at once.
  if (!stopNow && (m_mode == MODE_UPDATER_MSC || m_mode == MODE_HOSTLINK_MSC)) {
    // A reset that worked has set m_mode to MODE_NONE, so this exit is taken only when the player
    // was left in the mode it was found in.
    Log(L"Found an UPDATER MSC device or a Hostlink MSC device that supports updating cmds.");
    return ERR_SUCCESS;
  }

  // D. Loop.
  while (!stopNow) {
    if (IsStopSet()) {
      // Quitting is not a failure: a probe that found no recovery device
      // yet is reported as nothing found.
      if (last == ERR_NO_HID_INTERFACE || last == ERR_NO_RECOVERY_DEVICE) last = ERR_SUCCESS;
      break;
    }
    // With sleeps of one second this is reached after about 600 passes. A search without polling
    // has no such limit and relies on the stop event.
    if (polling && m_searchSleptMs >= kPollingSearchLimitMs) {
      Log(L"No KVRX device came back within 10 minutes, so quit waiting.");
      CloseDevices();
      last = ERR_SUCCESS;
      break;
    }
    ErrorCode r = ProbeDevices(type);
    last = r;
    if (IsFirmwareFileFault(r)) break;
    ShowDeviceMode();

    // A missing recovery device counts at once, a missing HID interface only after the grace
    // period: with a reset at tick 50000, a probe at 58000 still waits and one at 60000 counts as
    // missing.
    bool recoveryMissing = r == ERR_NO_RECOVERY_DEVICE ||
                           (r == ERR_NO_HID_INTERFACE && ::GetTickCount() - m_resetTick >= kRecoveryGraceMs);
    if (expectRecovery && recoveryMissing) {
      // Checks whether the player came back in its old mode, which means that the reset had no
      // effect. The caller is then told that recovery mode is needed instead of waiting for it
      // here.
      ErrorCode r2 = ProbeMscDevice(SEARCH_HOSTLINK_MSC);
      if (IsFoundResult(r2)) {
        CloseDevices();
        Log(L"ResetToRecovery Failed. Found Hostlink MSC device when we were expecting a Player Recovery Class "
            L"device.");
        return ERR_NEED_RECOVERY_MODE;
      }
      if (IsFirmwareFileFault(r2)) {
        last = r2;
        break;
      }
      r2 = ProbeRecoveryDevice();
      last = r2;
      // The device stays open, so the next pass gets it back at once and moves on to the download.
      if (m_mode == MODE_RECOVERY_CLASS || m_mode == MODE_HID) continue;
      Pump(polling);
      SleepUnlessStopped(1000);
      continue;
    }

    if (!IsFoundResult(r)) {
      last = ERR_SUCCESS;
      // With no switch under way nothing is going to appear, so the search ends and reports
      // "nothing found" as success.
      if (!expectUpdater && !expectRecovery) break;
      // Not there yet: wait for it without spinning.
      Pump(polling);
      SleepUnlessStopped(1000);
      continue;
    }

    // The player answers, but not in the mode it was sent to, for instance because it has not left
    // the old one yet. The device must be closed so that the next probe opens it afresh.
    if ((expectRecovery && m_mode != MODE_RECOVERY_CLASS && m_mode != MODE_HID) ||
        (expectUpdater && m_mode != MODE_UPDATER_MSC)) {
      Pump(polling);
      CloseDevices();
      SleepUnlessStopped(1000);
      continue;
    }

    SetTask(TASK_SWITCHING_MODE, 10);
    bool download = m_mode == MODE_RECOVERY_CLASS || m_mode == MODE_HID;
    // An MTP or limited device is reset when its own option is 1, and any device other than an
    // updater when the recovery option is 1. With neither a reset nor a download to do, the player
    // is ready.
    bool reset = !download && mayReset &&
                 (((m_mode == MODE_MTP || m_mode == MODE_LIMITED_MSC) && m_config->GetMtpRecoveryOption() == 1) ||
                  (m_mode != MODE_UPDATER_MSC && recoveryOption == 1));
    if (reset) {
      // Asked while the player still works: after the reset it would need this image to leave
      // recovery mode.
      if ((last = CheckUpdaterImage()) != ERR_SUCCESS) break;
      r = ResetToRecovery();
      last = r;
      // The second way into recovery for a player that does not know the reset command. Other
      // failures just go on to the wait.
      if (r == ERR_NOT_SUPPORTED) EraseBootManager();
      Log(L"Waiting for a Player Recovery Class device or a HID device...");
      type = SEARCH_RECOVERY;
      expectRecovery = true;
      Pump(polling);
      // A stop goes back to the top of the loop, the place that turns it into the right status.
      if (SleepUnlessStopped(1000) || IsStopSet()) continue;
      Pump(polling);
      SleepUnlessStopped(1000);
      for (int i = 0; i < 180; ++i) {
        if (IsStopSet()) break;
        r = ProbeDevices(SEARCH_RECOVERY);
        last = r;
        if (r == ERR_SUCCESS) break;
        // Up to three minutes: the window must stay served.
        Pump(polling);
        SleepUnlessStopped(1000);
      }
      continue;
    }
    if (download) {
      // The player comes back from the download as an MSC device; with the flag still set, it
      // would be closed as the wrong kind.
      expectRecovery = false;
      // Taken before the download, because the new drive may mount before the download returns.
      DWORD mask = ::GetLogicalDrives();
      r = DownloadFirmwareToRecoveryDevice();
      last = r;
      if (r != ERR_SUCCESS) break;
      Log(L"Waitng for up to 2 minutes for a new Drive to mount...");
      WaitForNewDrive(mask, polling);
      if (m_mscDevice) m_mscDevice->DetachDrives();
      u8 row = kNoUpdaterRow;
      m_config->GetUpdaterDriveIndex(&row);
      if (row == kNoUpdaterRow) {
        Log(L"Waiting for a Hostlink MSC device because there is no updater.qd...");
        type = SEARCH_HOSTLINK_MSC;
      } else {
        Log(L"Waiting for an UPDATER MSC device...");
        type = SEARCH_UPDATER_MSC;
      }
      continue;
    }
    modeReady = true;
    break;
  }

  // E. Finish.
  if (polling) SetTask(TASK_NONE, 0);
  if (modeReady) {
    Log(L"The device should now be in a mode that supports updating.");
  } else if (last == ERR_SUCCESS) {
    Log(L"Failed to find KVRX device connected.");
  } else {
    CString text;
    text.Format(L"ERROR! Failed to InitializeDeviceInterface(). error: 0x%08X(%d)", last, last);
    Log(text);
  }
  ShowDeviceMode();
  return last;
}

// ---------------------------------------------------------------- update sequence

ErrorCode CKvUpdater::UpdateMedia(UpdateFlags flags) {
  // The order below is fixed by what each step needs: erase, allocation table, firmware, Janus
  // drive, data drives, saved HDS, stores, second data drive. The first failure ends the sequence.
  if (!m_mscDevice) return ERR_DEVICE_NOT_INITIALIZED;
  CKvUsbMscDev* msc = m_mscDevice;
  ErrorCode rc = ERR_SUCCESS;
  const bool wholeMedia = (flags & (UPDATE_REWRITE_TABLE | UPDATE_ERASE_MEDIA)) != 0;
  const bool formatData = (flags & UPDATE_FORMAT_DATA) != 0;
  const bool keepHds = (flags & UPDATE_SAVE_RESTORE_HDS) != 0;

  if (wholeMedia || formatData) {
    if (wholeMedia) {
      SetTask(TASK_ERASING, 10);
      Log(L"Erasing entire media INCLUDING the Janus drive.");
      rc = msc->EraseLogicalMedia(0);
    } else {
      if (keepHds) {
        Log(L"Saving the HDS.");
        // Has to come before the erase. If saving fails, the erase is skipped and the media stays
        // as it was.
        rc = msc->SaveRestoreHds(0);
      }
      if (rc == ERR_SUCCESS) {
        SetTask(TASK_ERASING, 10);
        Log(L"Erasing entire media EXCEPT for the Janus drive.");
        rc = msc->EraseLogicalMedia(1);
      }
    }
    if (rc == ERR_SUCCESS) {
      Log(L"Setting Allocation Table.");
      // Written straight after the erase, since the firmware write and RefreshDriveEntries take
      // their drive numbers from it.
      rc = msc->SetAllocationTable();
    }
    if (rc != ERR_SUCCESS) {
      Log(L"  FAIL");
      return rc;
    }
  }

  if (flags & UPDATE_WRITE_FIRMWARE) {
    rc = msc->WriteFirmware();
    if (rc != ERR_SUCCESS) return rc;
  } else if (wholeMedia || formatData) {
    // The firmware write reads the new table's drive numbers; without it
    // the drives would still know none.
    rc = msc->RefreshDriveEntries();
    if (rc != ERR_SUCCESS) return rc;
  }

  // Needed whenever the whole media was erased. When only the data area is formatted it depends on
  // the protocol: major 3 runs it, major 4 does not.
  if (wholeMedia || (msc->GetProtocolMajor() < 4 && formatData)) {
    rc = msc->InitJanusDrive();
    if (rc != ERR_SUCCESS) return rc;
  }

  // Such players end here with success: no data drive is formatted and no store is initialised.
  if (m_config->IsCustomSupport()) return ERR_SUCCESS;

  if (formatData) {
    rc = msc->FormatDataDrives();
    if (rc != ERR_SUCCESS) return rc;
    if (keepHds) {
      Log(L"Restoring the HDS.");
      // Follows the format, which would otherwise wipe what was just restored.
      rc = msc->SaveRestoreHds(1);
      if (rc != ERR_SUCCESS) {
        Log(L" FAIL");
        return rc;
      }
    }
  }

  struct StoreStep {
    UpdateFlags bit;
    const wchar_t* line;
    ErrorCode (CKvUsbMscDev::*send)();
  };
  static const StoreStep steps[] = {
      {UPDATE_INIT_JANUS, L"Sending Janus Init command.", &CKvUsbMscDev::InitializeJanus},
      {UPDATE_INIT_DATASTORE, L"Sending DataStore Init command.", &CKvUsbMscDev::InitializeDataStore},
  };
  // The table keeps the order, Janus before the data store; a step whose flag is not set is
  // skipped without a log line.
  for (const StoreStep& step : steps) {
    if (!(flags & step.bit)) continue;
    Log(step.line);
    rc = (msc->*step.send)();
    Log(rc == ERR_SUCCESS ? L" PASS" : L" FAIL");
    if (rc != ERR_SUCCESS) return rc;
  }

  // The transfer flag has no effect without a format of the data area.
  if (formatData && (flags & UPDATE_TRANSFER_2ND_DATA)) {
    Log(L"Transferring 2nd Data drive content.");
    rc = msc->TransferSecondDataDriveContent();
    if (rc != ERR_SUCCESS) {
      Log(L" FAIL");
      return rc;
    }
  }
  return ERR_SUCCESS;
}

ErrorCode CKvUpdater::SetProgressRange(UpdateFlags flags) {
  if (!m_mscDevice) return ERR_DEVICE_NOT_INITIALIZED;
  // The number of steps depends on the flags, so the flags given here must be the ones that
  // UpdateMedia gets.
  if (m_progress) m_progress->SetTotalSteps(m_mscDevice->GetTotalSteps(flags));
  return ERR_SUCCESS;
}

ErrorCode CKvUpdater::LockMedia() { return m_mscDevice ? m_mscDevice->LockMedia() : ERR_DEVICE_NOT_INITIALIZED; }

ErrorCode CKvUpdater::UnlockMedia() { return m_mscDevice ? m_mscDevice->UnlockMedia() : ERR_DEVICE_NOT_INITIALIZED; }

ErrorCode CKvUpdater::IsAllocationTableOutdated(int* out) {
  if (!m_mscDevice) {
    *out = 0;
    return ERR_DEVICE_NOT_INITIALIZED;
  }
  return m_mscDevice->IsAllocationTableOutdated(out);
}

ErrorCode CKvUpdater::UpdateSystemDriveSizes() {
  return m_mscDevice ? m_mscDevice->UpdateSystemDriveSizes() : ERR_DEVICE_NOT_INITIALIZED;
}

// ---------------------------------------------------------------- delegating queries

ErrorCode CKvUpdater::GetChipMajorRevId(u16* out) {
  // Without a device this still answers success and leaves the output unchanged, so the caller
  // needs a start value of its own.
  if (m_mscDevice) *out = m_mscDevice->GetChipRevision();
  return ERR_SUCCESS;
}

ErrorCode CKvUpdater::GetRomRevId(u16* out) {
  // The override wins over the device. With neither of them the output keeps its value.
  if (g_romIdOverride != 0)
    *out = g_romIdOverride;
  else if (m_mscDevice)
    *out = m_mscDevice->GetRomRevision();
  return ERR_SUCCESS;
}

ErrorCode CKvUpdater::GetVersionArrays(CKvVersionInfoPtrArray** current, CKvVersionInfoPtrArray** upgrade) {
  if (!m_mscDevice) return ERR_DEVICE_NOT_INITIALIZED;
  ErrorCode rc = m_mscDevice->GetCurrentVersions(current);
  // A failure of the second query below leaves the first output already set.
  if (rc != ERR_SUCCESS) return rc;
  return m_mscDevice->GetUpgradeVersions(upgrade);
}

// Both outputs are product versions: the first gets the one on the player, the second the one of
// the upgrade.
ErrorCode CKvUpdater::GetDeviceVersions(CKvVersionInfo* product, CKvVersionInfo* component) {
  if (!m_mscDevice) return ERR_DEVICE_NOT_INITIALIZED;
  ErrorCode rc = m_mscDevice->GetCurrentProductVersion(product);
  if (rc != ERR_SUCCESS) return rc;
  return m_mscDevice->GetUpgradeProductVersion(component);
}

// 0 stands for no letter, also when there is no device; GetDataDriveVolumeInfo depends on that.
u16 CKvUpdater::GetDataDriveLetter() { return m_mscDevice ? m_mscDevice->GetDriveLetter() : 0; }

void CKvUpdater::DetachDrives() {
  if (m_mscDevice) m_mscDevice->DetachDrives();
}

ErrorCode CKvUpdater::ChipReset() { return m_mscDevice ? m_mscDevice->ChipReset() : ERR_DEVICE_NOT_INITIALIZED; }

ErrorCode CKvUpdater::GetJanusStatus(u8* out) {
  return m_mscDevice ? m_mscDevice->GetJanusStatus(out) : ERR_DEVICE_NOT_INITIALIZED;
}

// The queries that answer 0 and leave the output alone without a device.
#define KV_DELEGATE_QUERY(name, type)                                                \
  ErrorCode CKvUpdater::name(type out) { return m_mscDevice ? m_mscDevice->name(out) : ERR_SUCCESS; }
KV_DELEGATE_QUERY(GetMediaType, u32*)
KV_DELEGATE_QUERY(GetChipSerialNumberSize, u16*)
KV_DELEGATE_QUERY(GetChipSerialNumber, CKvByteArray*)
KV_DELEGATE_QUERY(GetExternalRamSize, u32*)
KV_DELEGATE_QUERY(GetVirtualRamSize, u32*)
KV_DELEGATE_QUERY(GetMediaCapacity, u64*)
KV_DELEGATE_QUERY(GetMediaPageSize, u32*)
KV_DELEGATE_QUERY(GetMediaMakerId, u32*)
KV_DELEGATE_QUERY(GetMediaNandId, u64*)
KV_DELEGATE_QUERY(GetMediaChipSelects, u32*)
#undef KV_DELEGATE_QUERY

ErrorCode CKvUpdater::GetProtocolMajor(u8* out) {
  *out = m_mscDevice ? m_mscDevice->GetProtocolVersionMajor() : 0;
  return ERR_SUCCESS;
}

ErrorCode CKvUpdater::GetProtocolMinor(u8* out) {
  *out = m_mscDevice ? m_mscDevice->GetProtocolVersionMinor() : 0;
  return ERR_SUCCESS;
}

ErrorCode CKvUpdater::GetDataDriveVolumeInfo(int dataDrive, wchar_t* rootOut, wchar_t* fsNameOut, u16 fsNameSize,
                                             u32* sectorCount, u16* sectorSize) {
  if (m_mscDevice) {
    // Without a device the sector outputs are not written, yet the call goes on and answers
    // success.
    ErrorCode rc = m_mscDevice->GetDataDriveCapacity(dataDrive, sectorCount, sectorSize);
    if (rc != ERR_SUCCESS) return rc;
  }
  const wchar_t letter = static_cast<wchar_t>(GetDataDriveLetter());
  // rootOut needs room for three characters: letter E gives "E:", and letter 0 gives an empty
  // string.
  rootOut[0] = letter;
  rootOut[1] = L':';
  rootOut[2] = L'\0';
  // A failed query must not leave an earlier name behind, and with no
  // letter there is no volume to ask (an empty root would mean the current
  // drive).
  if (fsNameOut && fsNameSize) fsNameOut[0] = L'\0';
  if (letter == 0) return ERR_SUCCESS;
  // The volume query needs the root with its trailing backslash, unlike the form handed to the
  // caller.
  const wchar_t path[4] = {letter, L':', L'\\', L'\0'};
  if (!::GetVolumeInformationW(path, nullptr, 0, nullptr, nullptr, nullptr, fsNameOut, fsNameSize) && fsNameOut &&
      fsNameSize)
    fsNameOut[0] = L'\0';
  return ERR_SUCCESS;
}

// ---------------------------------------------------------------- firmware-file versions

ErrorCode CKvUpdater::GetFirmwareVersions(CKvVersionInfo* main, CKvVersionInfoPtrArray** out) {
  u8 rows = 0, systemCount = 0, mainRow = 0;
  m_config->GetDriveArrayCount(&rows);
  m_config->GetNumSystemDrives(&systemCount);
  // The main version comes from the first row with tag zero; the main image's row is used only if
  // there is none.
  if (m_config->GetFirstTagZeroIndex(&mainRow) != ERR_SUCCESS) m_config->GetMainImageIndex(&mainRow);

  // Each call builds the cache again, so pointers to its old elements are no longer valid.
  delete m_fileVersions;
  m_fileVersions = new (std::nothrow) CKvVersionInfoPtrArray(systemCount + 1u, "CKvVersionInfoPtrArray");
  if (m_fileVersions && m_fileVersions->GetLastError() != ERR_SUCCESS) {
    delete m_fileVersions;
    m_fileVersions = nullptr;
  }
  if (!m_fileVersions) return ERR_OUT_OF_MEMORY;

  // Counts system rows only. If rows 0 and 2 are system drives and row 1 is not, row 2 fills
  // element 1.
  unsigned n = 0;
  for (u8 row = 0; row < rows; ++row) {
    int type = 0;
    if (m_config->GetDriveType(row, &type) != ERR_SUCCESS || type != System_t) continue;
    CKvFwComponent* component = new (std::nothrow) CKvFwComponent(this, row, m_language, "CKvFwComponent");
    if (!component) {
      delete m_fileVersions;
      m_fileVersions = nullptr;
      return ERR_OUT_OF_MEMORY;
    }
    ErrorCode status = component->GetLastError();
    // One unreadable system row fails the whole query, before any output is written.
    if (status != ERR_SUCCESS) {
      delete component;
      // A half-filled cache must not answer the next query.
      delete m_fileVersions;
      m_fileVersions = nullptr;
      return status;
    }
    if (row == mainRow) component->GetProductVersion(&m_mainVersion);
    CKvVersionInfo* element = nullptr;
    if (m_fileVersions->GetAt(n++, &element) == ERR_SUCCESS && element) {
      component->GetComponentVersion(element);
      element->SetEmbedded(component->IsFromResource() ? 1 : 0);
    }
    delete component;
  }

  // Either output may be null, which lets a caller just fill the cache.
  if (main) *main = m_mainVersion;
  if (out) {
    *out = new (std::nothrow) CKvVersionInfoPtrArray(systemCount, "CKvVersionInfoPtrArray");
    if (*out && (*out)->GetLastError() != ERR_SUCCESS) {
      delete *out;
      *out = nullptr;
    }
    // The cache is complete by now and stays valid for later queries, although this one fails.
    if (!*out) return ERR_OUT_OF_MEMORY;
    // The caller gets copies in an array of its own, which it must delete, as
    // GetMainFirmwareVersion does.
    for (unsigned i = 0; i < systemCount; ++i) {
      CKvVersionInfo* from = nullptr;
      CKvVersionInfo* to = nullptr;
      if (m_fileVersions->GetAt(i, &from) == ERR_SUCCESS && (*out)->GetAt(i, &to) == ERR_SUCCESS && from && to)
        *to = *from;
    }
  }
  return ERR_SUCCESS;
}

ErrorCode CKvUpdater::GetMainFirmwareVersion(CKvVersionInfo* out) {
  // An existing cache proves that m_mainVersion belongs to a completed read, since the failures in
  // the row loop delete the cache.
  if (m_fileVersions) {
    *out = m_mainVersion;
    return ERR_SUCCESS;
  }
  CKvVersionInfo version("CKvVersionInfo");
  // Starts as null because a query that fails early does not touch it, and the delete below runs
  // either way.
  CKvVersionInfoPtrArray* versions = nullptr;
  ErrorCode rc = GetFirmwareVersions(&version, &versions);
  // After a failure the caller's version stays as it was.
  if (rc == ERR_SUCCESS) *out = version;
  delete versions;
  return rc;
}
