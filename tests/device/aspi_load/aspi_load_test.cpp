// Where the ASPI manager is loaded from. In a program of its own: once a
// transport has loaded the manager, it stays loaded for the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aspi_manager.h"
#include "machine.h"
#include "scsi_9x.h"
#include "updater.h"

namespace {

TEST(AspiLoad, OnlyTheSystemDirectoryCopyIsLoadedAndThenKept) {
  kvsim::Machine::Get().Reset();
  kvsim::AspiManager& aspi = kvsim::AspiManager::Get();
  aspi.Reset();
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  const std::wstring systemCopy = L"C:\\WINDOWS\\SYSTEM32\\WNASPI32.DLL";

  // A copy in the program's folder is what a load by bare name would get.
  aspi.SetInstalled(false);
  aspi.SetPlantedCopy(true);
  {
    CKvScsi_9x scsi(&updater, "CKvScsi_9x");
    EXPECT_EQ(scsi.GetLastError(), ERR_ASPI_LOAD);
  }
  EXPECT_EQ(g_aspiModule, nullptr);

  // A failed load is tried again by the next transport.
  aspi.SetInstalled(true);
  {
    CKvScsi_9x scsi(&updater, "CKvScsi_9x");
    EXPECT_EQ(scsi.GetLastError(), ERR_SUCCESS);
  }
  EXPECT_NE(g_aspiModule, nullptr);
  {
    CKvScsi_9x scsi(&updater, "CKvScsi_9x");
    EXPECT_EQ(scsi.GetLastError(), ERR_SUCCESS);
  }
  EXPECT_EQ(aspi.Loads(), std::vector<std::wstring>({systemCopy, systemCopy}));
}

}  // namespace
