// One update run below the window: the Start action's search and flag
// computation and the steps around UpdateMedia, shared by the main dialog
// and the kvupdate driver so that both update a player the same way.
//
// Progress goes to the updater's m_progress and the quit event is the
// updater's m_stopEvent (the dialog's progress face and quit event, or the
// driver's). What only the caller has - its questions, its boxes, its
// reports, its message pump - comes through CKvUpdateHost.
//
// Use, in this order (the dialog's Start action and RunUpdate):
//   CKvUpdateRun run(updater, &host);
//   if (!run.ConfirmFormat(options)) stop;            // question 3631
//   rc = run.ComputeUpdateFlags(&options);            // the search included
//   if (rc == 0 && run.GetFlags() != 0) {
//     rc = run.Update();        // notice, progress range, lock, UpdateMedia
//     run.NotifyMediaInserted();
//     ... the dialog shows its versions here ...
//     rc = run.Finish(rc);      // settings file, second pass, unlock
//   }
//   ... report rc ...
//   run.ResetChip();            // when the flags were not empty
// GetFlags() is the word after the run (0x0C0 after a second pass).
#pragma once

#include <windows.h>

#include "config_info.h"
#include "updater.h"

// The Start action's inputs besides the device.
struct KvStartOptions {
  DialogType layout;
  BOOL formatDataArea;  // the Format Data Area box (standard, advanced)
  BOOL fullMediaErase;  // the Full Media Erase box (advanced)
  BOOL eraseMedia;      // /erasemedia
  BOOL useDefaults;     // /default
  BOOL recover2dd;      // /recover2dd
};

class CKvUpdateHost {
 public:
  virtual ~CKvUpdateHost() {}
  // A question of the string table with Yes and No: IDYES or IDNO.
  virtual int Ask(UINT stringId) = 0;
  // The search has ended: the dialog puts its bars back to 0.
  virtual void SearchEnded() {}
  // The user agreed to a format: the box is ticked (outside the minimal
  // layout) and, with fullErase, Full Media Erase too (advanced).
  virtual void FormatAccepted(BOOL fullErase) { (void)fullErase; }
  // A failure that does not end the run (the settings file's delete).
  virtual void Report(ErrorCode code) = 0;
  // Keeps the caller alive in the second pass's waits.
  virtual void Pump() {}
};

class CKvUpdateRun {
 public:
  enum : DWORD { SECOND_PASS_LIMIT_MS = 120000 };

  CKvUpdateRun(CKvUpdater* updater, CKvUpdateHost* host);

  // FALSE when the user declined the format the box asks for.
  BOOL ConfirmFormat(const KvStartOptions& options);
  // The polling search and the flag word from the device state and the
  // options (ticked boxes are written back). 0 with empty flags: nothing
  // to do (a question answered No, or the quit event).
  ErrorCode ComputeUpdateFlags(KvStartOptions* options);
  // The removal notice, the progress range, the media lock and
  // UpdateMedia; the first failure.
  ErrorCode Update();
  void NotifyMediaInserted();
  // After a successful update the settings file and the second pass; the
  // media locked by Update is always unlocked, whatever failed. The first
  // failure of the run.
  ErrorCode Finish(ErrorCode status);
  // The chip reset that ends a run whose flags were not empty; its result
  // does not count.
  void ResetChip();

  UpdateFlags GetFlags() const { return m_flags; }
  void SetFlags(UpdateFlags flags) { m_flags = flags; }

 private:
  ErrorCode ChooseErase(KvStartOptions* options);
  ErrorCode ChooseFormat(KvStartOptions* options);
  void DeleteSettingsFile();
  ErrorCode SecondPass();
  // The data drive's root ("X:\"), or empty without a letter.
  std::wstring DataRoot();
  void Log(const wchar_t* text);

  CKvUpdater* m_updater;
  CKvUpdateHost* m_host;
  UpdateFlags m_flags;
  BOOL m_stopped;  // the flag word was cleared by a No
  BOOL m_locked;
  u8 m_protocolMajor;
  std::wstring m_root;
};
