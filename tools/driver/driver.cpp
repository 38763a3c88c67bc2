#include "driver.h"

#include <objbase.h>

#include <string>

#include "cmdline.h"
#include "config_info.h"
#include "kv_format.h"
#include "logger.h"
#include "resource.h"
#include "update_run.h"
#include "updater.h"

namespace {

// The log file, and whoever else wants the lines.
class TeeLogger : public CKvBaseToLogger {
 public:
  TeeLogger(CKvLogger* file, const std::function<void(const std::wstring&)>& also) : m_file(file), m_also(also) {}
  // The callback sees the line first, and the result is the file logger's alone.
  ErrorCode Log(CString text) override {
    if (m_also) m_also(text.str());
    return m_file->Log(text);
  }

 private:
  CKvLogger* m_file;
  std::function<void(const std::wstring&)> m_also;
};

// The progress face on a terminal: the task's text and the share of the
// run's steps done, in place on one line; or one line per task elsewhere.
class TerminalProgress : public CKvProgress {
 public:
  TerminalProgress(CKvResource* resource, CKvUpdater* updater, FILE* out, bool terminal)
      : CKvProgress("CKvProgress"), m_resource(resource), m_updater(updater), m_out(out), m_terminal(terminal),
        m_done(0), m_inPlace(false) {}

  // Clears the count too, so the percentage starts again with each new total.
  void SetTotalSteps(int steps) override {
    m_totalSteps = steps;
    m_done = 0;
  }
  void SetTaskIndexed(TaskCode base, int steps, int index) override {
    u8 main = 0;
    // A failed lookup falls back to main image 0, so the task is still shown.
    if (m_updater->GetConfigInfo()->GetMainImageIndex(&main) != ERR_SUCCESS) main = 0;
    SetTask(static_cast<TaskCode>(IndexedTaskCode(base, index, main)), steps);
  }
  void SetTask(TaskCode code, int steps) override {
    m_taskCode = code;
    m_taskSteps = steps;
    CString text;
    m_resource->GetTaskText(code, text, FALSE);
    // Logged before the TASK_NONE return below, so that task reaches the log but not the output.
    m_updater->Log(L"*" + text);
    // As the dialog's total bar: every working task is a step.
    if (code != TASK_SWITCHING_MODE && code != TASK_READY && code != TASK_CONNECT_DEVICE && code != TASK_SEARCHING &&
        code != TASK_NONE)
      ++m_done;
    if (code == TASK_NONE) return;
    int percent = 0;
    if (code == TASK_COMPLETE || code == TASK_ERROR)
      percent = 100;
    else if (m_totalSteps > 0 && IsBusy())
      percent = m_done >= m_totalSteps ? 100 : m_done * 100 / m_totalSteps;
    std::string line = KvNarrow(text.str());
    if (m_terminal) {
      // Returns to the first column and clears the line, so a shorter text leaves no remains of a
      // longer one. The padding to 56 keeps the percentage in one column for texts up to that
      // length.
      std::fprintf(m_out, "\r\x1b[K%-56s %3d%%", line.c_str(), percent);
      m_inPlace = true;
      if (code == TASK_COMPLETE || code == TASK_ERROR) EndLine();
    } else {
      std::fprintf(m_out, "%3d%% %s\n", percent, line.c_str());
    }
    std::fflush(m_out);
  }
  int PumpIfNotQuit(int) override { return 1; }
  // Counts a step without drawing it; the next SetTask shows the new share.
  int StepTotal() override { return ++m_done, 1; }
  void ShowDeviceMode() override {}

  // Before a plain line: the line in place is left as it stands.
  void EndLine() {
    // The flag keeps repeated calls from printing empty lines.
    if (!m_inPlace) return;
    std::fputc('\n', m_out);
    m_inPlace = false;
  }

 private:
  CKvResource* m_resource;
  CKvUpdater* m_updater;
  FILE* m_out;
  bool m_terminal;
  int m_done;
  bool m_inPlace;
};

class Driver : public CKvUpdateHost {
 public:
  Driver(const KvDriverOptions& options, CKvUpdater* updater, CKvResource* resource)
      : m_options(options), m_updater(updater), m_resource(resource),
        m_progress(resource, updater, options.out, options.terminal) {}

  TerminalProgress* Progress() { return &m_progress; }

  void Say(const std::wstring& line) {
    m_progress.EndLine();
    std::fprintf(m_options.out, "%s\n", KvNarrow(line).c_str());
    std::fflush(m_options.out);
    m_updater->Log(CString(line));
  }

  // The code's message on the output and in the log, with the system's
  // text that the error record holds.
  void SayError(ErrorCode code) {
    CString text;
    // That one's text names the file of the drive the record holds.
    if (code == ERR_FIRMWARE_FILE_OPEN) {
      m_resource->GetDriveErrorText(code, text, m_updater->m_error ? m_updater->m_error->GetDriveIndex() : 255, FALSE);
    } else {
      m_resource->GetErrorText(code, text, FALSE);
    }
    Say(KvFormat(L"Error %d: %s", code, text.GetString()));
  }

  // Every question gets Yes, whatever it is about; question and answer are both printed and
  // logged, so the record shows what was accepted.
  int Ask(UINT stringId) override {
    CString text;
    m_resource->GetString(stringId, text, FALSE);
    Say(KvFormat(L"Question %u: %s", stringId, text.GetString()));
    Say(L"Answered Yes, as /default answers it.");
    return IDYES;
  }
  void FormatAccepted(BOOL fullErase) override {
    Say(fullErase ? L"The data area will be formatted and the whole media erased." : L"The data area will be formatted.");
  }
  void Report(ErrorCode code) override { SayError(code); }

  // The two arrays belong to this method once the call returns. They start as null and are deleted
  // outside the test, so whatever was handed over is freed after a failure too. A row lacking
  // either version is skipped.
  void ShowVersions() {
    CKvVersionInfoPtrArray* current = nullptr;
    CKvVersionInfoPtrArray* upgrade = nullptr;
    if (m_updater->GetVersionArrays(&current, &upgrade) == ERR_SUCCESS && current && upgrade) {
      for (unsigned i = 0; i < current->GetCount(); ++i) {
        CKvVersionInfo* now = nullptr;
        CKvVersionInfo* file = nullptr;
        current->GetAt(i, &now);
        upgrade->GetAt(i, &file);
        if (now && file)
          Say(KvFormat(L"System drive %u: %s on the player, %s in the firmware files", i,
                       now->ToString().c_str(), file->ToString().c_str()));
      }
    }
    delete current;
    delete upgrade;
  }

 private:
  KvDriverOptions m_options;
  CKvUpdater* m_updater;
  CKvResource* m_resource;
  TerminalProgress m_progress;
};

DialogType LayoutOf(CKvCmdLineProcessor& cmdLine, CKvConfigInfo& config) {
  // With several layout switches set, the smallest layout wins: minimal, then standard, then
  // advanced. The configured default applies only when none is given.
  if (cmdLine.m_min) return DIALOG_MINIMAL;
  if (cmdLine.m_std) return DIALOG_STANDARD;
  if (cmdLine.m_adv) return DIALOG_ADVANCED;
  return static_cast<DialogType>(config.GetDefaultDialogType());
}

int Run(const KvDriverOptions& options) {
  // The objects below keep pointers to earlier ones, so the order of declaration matters:
  // destruction runs in reverse, and config goes last.
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  if (updater.GetLastError() != ERR_SUCCESS) return updater.GetLastError();
  CKvResource resource(&config, ::GetUserDefaultLangID());
  if (resource.GetLastError() != ERR_SUCCESS) {
    std::fprintf(options.out, "the resources cannot be loaded (%d)\n", resource.GetLastError());
    return resource.GetLastError();
  }
  config.SetResource(&resource);
  updater.SetResource(&resource);
  resource.SetErrorRecord(updater.m_error);

  CKvCmdLineProcessor cmdLine(CString(options.commandLine), &config);
  CKvLogger file(cmdLine.GetLogFileName(), cmdLine.m_log);
  TeeLogger logger(&file, options.onLogLine);
  updater.SetCmdLine(&cmdLine);
  updater.SetLogger(&logger);
  // Comes before the first message, so even a command line error is worded in US English.
  if (cmdLine.m_englishLog) resource.SetLanguage(0x0409);
  Driver driver(options, &updater, &resource);
  // Tested only now, when the logger and driver exist, so that the error reaches the log as well
  // as the output.
  if (cmdLine.GetLastError() != ERR_SUCCESS) {
    driver.SayError(cmdLine.GetLastError());
    return cmdLine.GetLastError();
  }
  if (cmdLine.m_help) {
    std::fprintf(options.out, "%s\n", KvNarrow(cmdLine.GetUsageText(&resource).str()).c_str());
    return ERR_SUCCESS;
  }
  if (cmdLine.m_language) updater.SetLanguage(cmdLine.m_language);
  // Progress and stop event must be in place before FindDevice, the first long step.
  updater.m_progress = driver.Progress();
  updater.m_stopEvent = options.quitEvent;

  driver.Say(KvFormat(L"%s, Version: %s", resource.GetProductName().GetString(),
                      resource.GetVersionString().GetString()));
  updater.Log(CString(config.DumpDriveArray()));

  // As the device watch finds it: the search may already bring the player
  // into updater mode; the objects are closed before the Start action.
  driver.Say(L"Looking for the player.");
  // The result is not examined: the run goes on, and ComputeUpdateFlags below is the first step
  // whose failure is reported.
  updater.FindDevice(0);
  updater.CloseDevices();

  driver.Say(L"Starting the update.");
  KvStartOptions start = {};
  start.layout = LayoutOf(cmdLine, config);
  start.formatDataArea = cmdLine.m_format;
  start.eraseMedia = cmdLine.m_eraseMedia;
  start.useDefaults = TRUE;
  start.recover2dd = cmdLine.m_recover2dd;
  CKvUpdateRun run(&updater, &driver);
  ErrorCode rc = ERR_SUCCESS;
  // A refusal leaves rc at success, so the run then ends as complete with nothing written by
  // Update().
  if (run.ConfirmFormat(start)) {
    driver.Progress()->BeginDownloadUi();
    rc = run.ComputeUpdateFlags(&start);
    if (rc == ERR_SUCCESS && run.GetFlags() != 0) {
      driver.Say(KvFormat(L"Update flags: 0x%03X", run.GetFlags()));
      rc = run.Update();
      run.NotifyMediaInserted();
      driver.ShowVersions();
      // Finish takes the update's result and its own return value replaces it. It is called after
      // a failed update too, as are the two steps before it.
      rc = run.Finish(rc);
    } else if (rc == ERR_SUCCESS) {
      driver.Say(L"Nothing to do.");
    }
  }
  if (rc != ERR_SUCCESS) driver.SayError(rc);
  // From here on the steps run on every path, also when there was nothing to do or an error was
  // reported.
  run.ResetChip();
  driver.Progress()->EndProgress();
  driver.Progress()->SetTask(rc == ERR_SUCCESS ? TASK_COMPLETE : TASK_ERROR, 1);
  updater.CloseDevices();
  return rc;
}

}  // namespace

int KvRunDriver(const KvDriverOptions& options) {
  // CoUninitialize must balance only a successful call, and S_FALSE, for COM already initialized
  // on this thread, counts as one. Run is a separate function so that its objects are destroyed
  // before COM is shut down.
  const bool com = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  int rc = Run(options);
  if (com) ::CoUninitialize();
  return rc;
}
