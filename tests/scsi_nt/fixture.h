// A machine with its floppy, system disk and foreign stick, the test's own
// players plugged in as mass storage, and an updater whose log, progress
// and sense texts the tests read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine.h"
#include "mass_storage.h"
#include "scsi_nt.h"
#include "transport_doubles.h"
#include "updater.h"
#include "volumes.h"

typedef std::vector<u8> Bytes;

class CountingProgress : public CKvProgress {
 public:
  CountingProgress() : CKvProgress("CKvProgress") {}
  void SetTotalSteps(int) override {}
  void SetTask(TaskCode, int) override {}
  int PumpIfNotQuit(int argument) override {
    ++pumps;
    if (argument != 0) ++nonZeroArguments;
    return answer;
  }
  int StepTotal() override { return 0; }
  void ShowDeviceMode() override {}
  int pumps = 0;
  int nonZeroArguments = 0;
  int answer = 0;  // 1: the user asked to quit
};

// Opens the transport's state to the tests.
class TestScsi : public CKvScsi_Nt {
 public:
  TestScsi(CKvUpdater* owner) : CKvScsi_Nt(owner, "CKvScsi_Nt") {}
  HANDLE Handle() const { return m_handle; }
  wchar_t Letter() const { return m_driveLetter; }
  void SetLetter(wchar_t letter) { m_driveLetter = letter; }
  u8 ProtocolMajor() const { return m_protocolMajor; }
  u8 ProtocolMinor() const { return m_protocolMinor; }
};

struct TestPlayer {
  kvsim::PlayerModel model;
  kvsim::Responder responder{model};
  kvsim::MassStoragePlayer face{model, responder};
};

class MachineTest : public ::testing::Test {
 protected:
  MachineTest() {
    kvsim::Machine::Get().Reset();
    kvsim::Machine::Get().SetPlayer("none");
    // Ten lock attempts or a 600-second command take milliseconds.
    kvsim::Machine::Get().SetClockSpeed(1000);
    kvsim::Storage::Get().Reset();
  }
  ~MachineTest() override {
    kvsim::Storage::Get().Clear();
    kvsim::Machine::Get().Reset();
  }

  // Plugged in now, on the letter given; its LUN takes the next free
  // physical-drive number.
  TestPlayer& Plug(wchar_t letter) {
    players.push_back(std::unique_ptr<TestPlayer>(new TestPlayer()));
    EXPECT_TRUE(players.back()->face.Plug({letter}));
    return *players.back();
  }

  static std::shared_ptr<kvsim::Disk> DiskAt(wchar_t letter) { return kvsim::Storage::Get().ByLetter(letter); }

  static unsigned OpenHandlesOnTheMachine() {
    unsigned n = 0;
    for (auto& d : kvsim::Storage::Get().Disks()) n += d->OpenHandles();
    return n;
  }

  // Destroyed after the transports below, which close their handles first.
  std::vector<std::unique_ptr<TestPlayer>> players;
};

class TransportTest : public MachineTest {
 protected:
  TransportTest() : updater(&config, "CKvUpdater"), scsi(&updater) {
    updater.SetResource(&texts);
    updater.SetLogger(&log);
    updater.m_progress = &progress;
  }

  CKvConfigInfo config;
  SenseTexts texts;
  RecordingLog log;
  CountingProgress progress;
  CKvUpdater updater;
  TestScsi scsi;
};
