/*
 * Builds the word of update flags from the user's options and the player's state, then runs the
 * update with it. ComputeUpdateFlags searches for the player and settles the erase question before
 * the format question, because the second reads the bits of the first. Update and Finish share the
 * root path, the lock mark and the protocol version kept in the members, so they need the earlier
 * calls of the same run. A player with protocol 6 or later may need a second pass after a reset,
 * and that pass replaces the flag word.
 */
#include "update_run.h"

#include <shlobj.h>

#include "kv_format.h"

namespace {

// Testing with this mask asks whether either bit is set, while or-ing it in sets both. An outdated
// table sets UPDATE_REWRITE_TABLE alone and still passes every test against the mask.
const UpdateFlags kEraseOrTable = UPDATE_ERASE_MEDIA | UPDATE_REWRITE_TABLE;
const UpdateFlags kSecondPassFlags = UPDATE_INIT_JANUS | UPDATE_INIT_DATASTORE;
enum : u16 { HEADER_FLAG_JANUS = 0x100 };
enum : UINT {
  STRING_FORMAT_CHECKED = 3631,
  STRING_SYSTEM_CORRUPT = 3640,
  STRING_FORMAT_NEEDED = 3161,
};

}  // namespace

CKvUpdateRun::CKvUpdateRun(CKvUpdater* updater, CKvUpdateHost* host)
    : m_updater(updater), m_host(host), m_flags(0), m_stopped(FALSE), m_locked(FALSE), m_protocolMajor(0) {}

void CKvUpdateRun::Log(const wchar_t* text) { m_updater->Log(CString(text)); }

// Any answer but IDNO counts as consent. No question is asked in the minimal layout, with an
// unticked box, under useDefaults, or when the configuration's default is 0.
BOOL CKvUpdateRun::ConfirmFormat(const KvStartOptions& options) {
  if (options.layout == DIALOG_MINIMAL || !options.formatDataArea || options.useDefaults) return TRUE;
  int askDefault = 0;
  m_updater->GetConfigInfo()->GetFormatDataAreaDefault(&askDefault);
  if (!askDefault) return TRUE;
  return m_host->Ask(STRING_FORMAT_CHECKED) != IDNO;
}

ErrorCode CKvUpdateRun::ComputeUpdateFlags(KvStartOptions* options) {
  m_flags = 0;
  m_stopped = FALSE;
  ErrorCode found = m_updater->FindDevice(1);
  if (m_updater->IsStopSet()) return ERR_SUCCESS;
  m_host->SearchEnded();
  // A player whose media has no valid table is found all the same: the
  // update initialises it.
  if (found != ERR_SUCCESS && !(found == ERR_MEDIA_NOT_INITIALIZED && m_updater->IsDeviceFound())) return found;
  if (!m_updater->IsDeviceFound()) return ERR_NOT_CONNECTED_START;
  ErrorCode rc = m_updater->UpdateSystemDriveSizes();
  // Every sizing failure reaches the caller as ERR_FIRMWARE_FILE_OPEN; the original code survives
  // only in the log line.
  if (rc != ERR_SUCCESS) {
    CString line;
    line.Format(L"The firmware files cannot size the system drives: 0x%08X(%d).", rc, rc);
    m_updater->Log(line);
    return ERR_FIRMWARE_FILE_OPEN;
  }
  m_flags = UPDATE_WRITE_FIRMWARE;
  rc = ChooseErase(options);
  if (rc != ERR_SUCCESS || m_stopped) return rc;
  rc = ChooseFormat(options);
  if (rc != ERR_SUCCESS || m_stopped) return rc;
  if ((m_flags & UPDATE_FORMAT_DATA) && options->recover2dd) m_flags |= UPDATE_TRANSFER_2ND_DATA;

  m_updater->GetProtocolMajor(&m_protocolMajor);
  // Below protocol 6 the stores are initialised within the first UpdateMedia. From 6 on no init
  // bit is set here, and Finish starts the second pass for them after an erase. For example,
  // protocol 5 with only a format adds UPDATE_INIT_DATASTORE and UPDATE_SAVE_RESTORE_HDS, but not
  // UPDATE_INIT_JANUS.
  if (m_protocolMajor < 6) {
    if (m_flags & kEraseOrTable) m_flags |= UPDATE_INIT_JANUS | UPDATE_SAVE_RESTORE_HDS;
    if (m_flags & UPDATE_FORMAT_DATA) m_flags |= UPDATE_INIT_DATASTORE | UPDATE_SAVE_RESTORE_HDS;
  } else if (m_updater->GetConfigInfo()->m_firmwareHeaderFlags & HEADER_FLAG_JANUS) {
    m_flags |= UPDATE_SAVE_RESTORE_HDS;
  }
  return ERR_SUCCESS;
}

ErrorCode CKvUpdateRun::ChooseErase(KvStartOptions* options) {
  const BOOL advanced = options->layout == DIALOG_ADVANCED;
  const BOOL minimal = options->layout == DIALOG_MINIMAL;
  if (options->eraseMedia || (advanced && options->fullMediaErase)) {
    m_flags |= kEraseOrTable;
    return ERR_SUCCESS;
  }
  u8 janus = 0;
  // A status query that fails is treated like status 0, so the choice falls through to the table
  // check.
  if (m_updater->GetJanusStatus(&janus) == ERR_SUCCESS && janus) {
    m_flags |= kEraseOrTable;
    if (!minimal && options->formatDataArea) return ERR_SUCCESS;
    if (m_host->Ask(STRING_SYSTEM_CORRUPT) == IDNO) {
      m_flags = 0;
      m_stopped = TRUE;
      return ERR_SUCCESS;
    }
    // The ticked box is written back so that ChooseFormat, which runs next, does not ask a second
    // time. The minimal layout needs no such mark, since ChooseFormat takes it as consent.
    if (!minimal) {
      options->formatDataArea = TRUE;
      if (advanced) options->fullMediaErase = TRUE;
      m_host->FormatAccepted(advanced);
    }
    return ERR_SUCCESS;
  }
  int outdated = 0;
  ErrorCode rc = m_updater->IsAllocationTableOutdated(&outdated);
  if (rc != ERR_SUCCESS) return rc;
  if (outdated) m_flags |= UPDATE_REWRITE_TABLE;
  return ERR_SUCCESS;
}

ErrorCode CKvUpdateRun::ChooseFormat(KvStartOptions* options) {
  const BOOL minimal = options->layout == DIALOG_MINIMAL;
  if (!(m_flags & kEraseOrTable)) {
    if (!minimal && options->formatDataArea) m_flags |= UPDATE_FORMAT_DATA;
    return ERR_SUCCESS;
  }
  if (minimal || options->formatDataArea) {
    m_flags |= UPDATE_FORMAT_DATA;
    return ERR_SUCCESS;
  }
  if (!options->useDefaults && m_host->Ask(STRING_FORMAT_NEEDED) == IDNO) {
    m_flags = 0;
    m_stopped = TRUE;
    return ERR_SUCCESS;
  }
  options->formatDataArea = TRUE;
  m_host->FormatAccepted(FALSE);
  m_flags |= UPDATE_FORMAT_DATA;
  return ERR_SUCCESS;
}

std::wstring CKvUpdateRun::DataRoot() {
  const wchar_t letter = static_cast<wchar_t>(m_updater->GetDataDriveLetter());
  if (!letter) return std::wstring();
  return KvFormat(L"%c:\\", letter);
}

ErrorCode CKvUpdateRun::Update() {
  m_root = DataRoot();
  // SHCNF_FLUSH holds the call until the notice is delivered, so the shell hears of the removal
  // before the lock is tried.
  if (!m_root.empty()) ::SHChangeNotify(SHCNE_MEDIAREMOVED, SHCNF_PATHW | SHCNF_FLUSH, m_root.c_str(), nullptr);
  ::Sleep(1000);
  m_updater->SetProgressRange(m_flags);
  ErrorCode rc = m_updater->LockMedia();
  // Set before the result is looked at, so that Finish also calls UnlockMedia after a lock that
  // failed.
  m_locked = TRUE;
  if (rc != ERR_SUCCESS) {
    // Writing the media under a file system that still has it mounted
    // would corrupt what that file system caches.
    CString line;
    line.Format(L"The player's media cannot be locked: 0x%08X(%d).", rc, rc);
    m_updater->Log(line);
    return rc;
  }
  return m_updater->UpdateMedia(m_flags);
}

void CKvUpdateRun::NotifyMediaInserted() {
  if (m_root.empty()) return;
  ::SHChangeNotify(SHCNE_MEDIAINSERTED | SHCNE_UPDATEDIR | SHCNE_FREESPACE, SHCNF_PATHW | SHCNF_FLUSH, m_root.c_str(),
                   nullptr);
}

ErrorCode CKvUpdateRun::Finish(ErrorCode status) {
  if (m_locked) {
    // Before the settings file: a locked volume refuses every file access.
    // Its result does not count: after a licence restore the volume is
    // already unlocked and closed, and the unlock has nothing to undo.
    m_updater->UnlockMedia();
    m_locked = FALSE;
  }
  if (status != ERR_SUCCESS) return status;
  // Both tests below read the word the update ran with, so they must come before SecondPass
  // replaces it.
  if (!(m_flags & UPDATE_FORMAT_DATA)) DeleteSettingsFile();
  if ((m_flags & kEraseOrTable) && m_protocolMajor >= 6 &&
      (m_updater->GetConfigInfo()->m_firmwareHeaderFlags & HEADER_FLAG_JANUS))
    status = SecondPass();
  return status;
}

void CKvUpdateRun::DeleteSettingsFile() {
  if (m_root.empty()) return;
  const std::wstring path = m_root + L"SETTINGS.DAT";
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  ::FindClose(find);
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (::DeleteFileW(path.c_str())) {
    Log(L"Deleted the settings file on the player.");
    return;
  }
  // Read at once, before another call can overwrite the thread's error code. The failure is
  // recorded and reported but does not change the result of the run.
  const DWORD error = ::GetLastError();
  if (m_updater->m_error) m_updater->m_error->SetCodes(ERR_DELETE_SETTINGS, static_cast<int>(error));
  m_host->Report(ERR_DELETE_SETTINGS);
}

ErrorCode CKvUpdateRun::SecondPass() {
  Log(L"Resetting the player to updater mode for the store initialisation.");
  m_updater->ResetToUpdater();
  const DWORD start = ::GetTickCount();
  ErrorCode last = ERR_SUCCESS;
  while (!m_updater->IsUpdaterMsc()) {
    // The unsigned difference survives the counter's wrap: from 0xFFFFFF00 to 0x00000100 it gives
    // 0x200, or 512 ms. The limit is checked between searches, so a long FindDevice can overrun
    // it.
    if (::GetTickCount() - start >= SECOND_PASS_LIMIT_MS) {
      Log(L"The player did not come back in updater mode within 2 minutes.");
      // FindDevice returns ERR_SUCCESS when it finds nothing, so that case needs an error of its
      // own here.
      return last != ERR_SUCCESS ? last : ERR_NOT_CONNECTED;
    }
    ::Sleep(500);
    m_host->Pump();
    if (m_updater->IsStopSet()) return ERR_SUCCESS;
    last = m_updater->FindDevice(1);
  }
  u8 minor = 0;
  m_updater->GetProtocolMinor(&minor);
  // Only protocol minor 1 gets the second UpdateMedia; otherwise the flag word of the first pass
  // stays.
  if (minor != 1) return last;
  m_flags = kSecondPassFlags;
  return m_updater->UpdateMedia(m_flags);
}

void CKvUpdateRun::ResetChip() {
  if (m_flags != 0) m_updater->ChipReset();
}
