// The one channel through which the core reports progress and keeps the
// user interface alive during long work.
#pragma once

#include <string>

enum TaskCode : int {
  TASK_NONE = 1,
  TASK_INITIALIZING = 2,
  TASK_LOCKING_DRIVES = 3,
  TASK_ERASING = 4,
  TASK_ALLOCATING_TABLE = 5,
  TASK_VERIFYING = 6,
  TASK_ERASE_DRIVE_BASE = 7,
  TASK_WRITE_DRIVE_BASE = 18,
  TASK_ERASE_IMAGE_BASE = 29,
  TASK_WRITE_IMAGE_BASE = 40,
  TASK_ERASING_DATA_DRIVE = 51,
  TASK_FORMATTING = 52,
  TASK_WRITING_MBR = 53,
  TASK_WRITING_HIDDEN_SECTORS = 54,
  TASK_WRITING_PBS = 55,
  TASK_WRITE_FAT_BASE = 56,
  TASK_WRITING_DIRECTORY = 67,
  TASK_UNLOCKING_DRIVES = 68,
  TASK_CLOSING = 69,
  TASK_REFRESHING_DRIVE = 70,
  TASK_ERROR = 71,
  TASK_COMPLETE = 72,
  TASK_LOADING_CONTENT = 73,
  TASK_INIT_STORE = 74,
  TASK_SAVING_LICENSE = 75,
  TASK_RESTORING_LICENSE = 76,
  TASK_SWITCHING_MODE = 77,
  TASK_READY = 78,
  TASK_CONNECT_DEVICE = 79,
  TASK_SEARCHING = 80,
};

// The task an indexed family and its index stand for. For the two image
// families the index is a drive-table row, counted from the main image's
// row; for the others it is a drive or FAT-area number. Only the low 8 bits
// of the index count.
int IndexedTaskCode(int base, int index, int mainImageIndex);

class CKvProgress {
 public:
  explicit CKvProgress(std::string name) : m_totalSteps(0), m_taskSteps(0), m_taskCode(0), m_busy(0) { (void)name; }
  virtual ~CKvProgress() {}
  virtual void SetTotalSteps(int steps) = 0;
  virtual void SetTaskIndexed(TaskCode base, int steps, int index) {
    (void)base;
    (void)steps;
    (void)index;
  }
  virtual void SetTask(TaskCode code, int steps) = 0;
  virtual int PumpIfNotQuit(int unused) = 0;
  virtual int StepTotal() = 0;
  virtual void DoNothing() {}
  virtual void ShowDeviceMode() = 0;
  virtual int BeginDownloadUi() {
    m_busy = 1;
    return 0;
  }
  virtual void EndProgress() { m_busy = 0; }

  int IsBusy() const { return m_busy; }

 protected:
  int m_totalSteps;
  int m_taskSteps;
  int m_taskCode;
  int m_busy;
};
