/*
 * Checks the progress base class through a recording subclass, and the function that turns a base
 * task code and an index into one code. BeginDownloadUi sets the busy flag and EndProgress clears
 * it.
 */
#include <gtest/gtest.h>

#include "progress.h"

namespace {

// A listener that records what the core reported.
class Recorder : public CKvProgress {
 public:
  Recorder() : CKvProgress("CKvProgress") {}
  void SetTotalSteps(int steps) override { m_totalSteps = steps; }
  void SetTask(TaskCode code, int steps) override {
    m_taskCode = code;
    m_taskSteps = steps;
  }
  int PumpIfNotQuit(int) override { return 1; }
  int StepTotal() override { return 1; }
  void ShowDeviceMode() override {}
  int task() const { return m_taskCode; }
};

TEST(CKvProgress, BusyFlagAndBaseBodies) {
  Recorder r;
  EXPECT_EQ(r.IsBusy(), 0);
  EXPECT_EQ(r.BeginDownloadUi(), 0);
  EXPECT_EQ(r.IsBusy(), 1);
  r.EndProgress();
  EXPECT_EQ(r.IsBusy(), 0);
  r.SetTask(TASK_FORMATTING, 3);
  r.SetTaskIndexed(TASK_WRITE_IMAGE_BASE, 5, 3);
  r.DoNothing();
  EXPECT_EQ(r.task(), TASK_FORMATTING) << "base indexed body changes nothing";
}

TEST(CKvProgress, IndexedTaskCodes) {
  // Drive and FAT codes add the index to the base: erasing a drive gives 8 for index 1 and 17 for
  // 10. Image codes count from mainImage, so index 3 with main image 3 gives 30. For the FAT,
  // index 0x101 gives the same 57 as index 1.
  struct Case {
    int base, index, mainImage, code;
  } cases[] = {
      {TASK_ERASE_DRIVE_BASE, 1, 3, 8},   {TASK_ERASE_DRIVE_BASE, 10, 3, 17}, {TASK_WRITE_DRIVE_BASE, 2, 3, 20},
      {TASK_ERASE_IMAGE_BASE, 3, 3, 30},  {TASK_WRITE_IMAGE_BASE, 3, 3, 41},  {TASK_WRITE_IMAGE_BASE, 5, 3, 43},
      {TASK_WRITE_FAT_BASE, 1, 3, 57},    {TASK_WRITE_FAT_BASE, 10, 3, 66},   {TASK_WRITE_FAT_BASE, 0x101, 3, 57},
  };
  for (const Case& c : cases) EXPECT_EQ(IndexedTaskCode(c.base, c.index, c.mainImage), c.code) << c.base << "/" << c.index;
}

}  // namespace
