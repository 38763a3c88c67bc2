// A machine whose default player is off the bus (the test plugs a recovery
// face in instead), a fast clock for the write time-outs, and an updater image of
// the test's choosing in a fresh current directory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"
#include "mass_storage.h"
#include "player_faces.h"
#include "recovery_faces.h"
#include "temp_folder.h"
#include "updater.h"
#include "usb_bus.h"
#include "volumes.h"
#include "windows_install.h"

typedef std::vector<u8> Bytes;

inline Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(i * 13 + 7);
  return b;
}

class RecoveryTest : public ::testing::Test {
 protected:
  RecoveryTest() : updater_(&config_, "CKvUpdater") {}

  void SetUp() override {
    kvsim::Machine::Get().Reset();
    kvsim::Machine::Get().SetClockSpeed(1000);
    kvsim::UsbBus::Get().Reset();
    // A machine that had the recovery driver installed before.
    kvsim::DriverStore::Get().Reset();
    kvsim::DriverStore::Get().Preinstall();
    kvsim::Storage::Get().Reset();
    HidePlayer();
    work_ = std::make_unique<TempWorkFolder>("kvrec_");
    dir_ = work_->path();
  }
  void TearDown() override {
    work_.reset();
    kvsim::DriverStore::Get().Reset();
    kvsim::Storage::Get().Reset();
    kvsim::UsbBus::Get().Reset();
    kvsim::Machine::Get().Reset();
  }

  static void HidePlayer() { kvsim::Storage::Get().Player()->Show(kvsim::Face::kAbsent); }
  // The player back as updater mass storage after its return delay.
  static bool UpdaterShown() { return kvsim::Storage::Get().Player()->WaitFor(kvsim::Face::kUpdaterMsc, 5000); }

  static void WriteUpdater(const Bytes& bytes) {
    std::ofstream f("updater.qd", std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static void Windows(uint32_t major, uint32_t minor) {
    kvsim::WindowsVersion v;
    v.major = major;
    v.minor = minor;
    kvsim::Machine::Get().SetWindowsVersion(v);
  }

  CKvConfigInfo config_;
  CKvUpdater updater_;
  std::unique_ptr<TempWorkFolder> work_;
  std::filesystem::path dir_;
};
