// The drive tests' world: the simulated player behind a direct transport,
// an updater with a recording log and progress, and a fresh current
// directory where the drive table's firmware files are made.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fw_maker.h"
#include "player_transport.h"
#include "temp_folder.h"
#include "transport_doubles.h"
#include "updater.h"

typedef std::vector<u8> Bytes;

// Rows of the built-in drive table.
const u8 kJanusRow = 1;
const u8 kPersistentRow = 2;
const u8 kMainImageRow = 3;

struct TaskCall {
  int base;
  int steps;
  int index;
  bool operator==(const TaskCall& o) const { return base == o.base && steps == o.steps && index == o.index; }
};

// Records the indexed tasks and, per pump, how many exchanges the player had
// seen by then.
class RecordingProgress : public CKvProgress {
 public:
  explicit RecordingProgress(kvsim::Responder* responder) : CKvProgress("CKvProgress"), m_responder(responder) {}
  void SetTotalSteps(int) override {}
  void SetTaskIndexed(TaskCode base, int steps, int index) override { tasks.push_back({base, steps, index}); }
  void SetTask(TaskCode, int) override {}
  int PumpIfNotQuit(int) override {
    pumps.push_back(m_responder->ExchangeCount());
    return 1;  // a quit request: the drives must go on regardless
  }
  int StepTotal() override { return 0; }
  void ShowDeviceMode() override {}

  std::vector<TaskCall> tasks;
  std::vector<size_t> pumps;

 private:
  kvsim::Responder* m_responder;
};

class DriveTest : public ::testing::Test {
 protected:
  DriveTest() : responder(player), updater(&config, "CKvUpdater"), scsi(&updater, &responder), progress(&responder) {
    updater.SetResource(&texts);
    updater.SetLogger(&log);
    updater.m_progress = &progress;
  }

  void SetUp() override {
    work_ = std::make_unique<TempWorkFolder>("kvdrive_");
    dir_ = work_->path();
  }
  void TearDown() override {
    work_.reset();
  }

  // Writes the file and returns the image the player must end up holding.
  static Bytes MakeFirmware(const char* name, const kvmkfw::Spec& spec) {
    Bytes file, image;
    std::string error;
    EXPECT_TRUE(kvmkfw::Make(spec, &file, &image, &error)) << error;
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return image;
  }

  // The player's drive with this type and tag, reshaped, and its entry as
  // the device's table reports it.
  kvsim::LogicalDrive& Shape(int type, u8 tag, u32 sectorSize, u64 sectorCount) {
    kvsim::LogicalDrive* d = player.FindDriveByTag(type, tag);
    EXPECT_NE(d, nullptr);
    d->sectorSize = sectorSize;
    d->sectorCount = sectorCount;
    return *d;
  }
  static AllocationEntry EntryOf(const kvsim::LogicalDrive& d) {
    return {d.number, static_cast<u8>(d.type), d.tag, d.SizeBytes()};
  }

  // Every exchange with this vendor sub-command.
  std::vector<kvsim::Exchange> Sent(u8 subCommand) {
    std::vector<kvsim::Exchange> out;
    for (const kvsim::Exchange& e : responder.Exchanges())
      if (e.Opcode() >= KVRX_OP_VENDOR_READ && e.SubCommand() == subCommand) out.push_back(e);
    return out;
  }

  Bytes Held(kvsim::LogicalDrive& d, u64 start, u64 count) {
    Bytes out;
    EXPECT_EQ(player.ReadSectors(d.number, start, count, &out), 0);
    return out;
  }

  kvsim::PlayerModel player;
  kvsim::Responder responder;
  CKvConfigInfo config;
  CKvUpdater updater;
  SenseTexts texts;
  RecordingLog log;
  PlayerTransport scsi;
  RecordingProgress progress;

 private:
  std::unique_ptr<TempWorkFolder> work_;
  std::filesystem::path dir_;
};
