// What the update tests share: a logger that keeps the engine's lines, a
// progress face that keeps its tasks, the firmware files the drive table
// names made by kvmkfw, and the simulated machine set from settings text.
// Host only: it reaches into the simulated player.
#pragma once

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "firmware_files.h"
#include "fw_maker.h"
#include "kv_base.h"
#include "machine.h"
#include "player_faces.h"
#include "progress.h"
#include "shell.h"
#include "usb_bus.h"
#include "volumes.h"
#include "windows_install.h"

namespace kvtest {

class LineLog : public CKvBaseToLogger {
 public:
  ErrorCode Log(CString text) override {
    // The transports' per-command lines would drown the steps.
    if (text.str().compare(0, 4, L"    ") != 0) lines.push_back(text.str());
    if (onLine) onLine(text.str());
    return ERR_SUCCESS;
  }
  bool Has(const std::wstring& line) const {
    for (const std::wstring& l : lines)
      if (l == line) return true;
    return false;
  }
  // The first of `wanted` that does not follow the ones before it in the
  // log, or empty when all of them come in this order.
  std::wstring MissingInOrder(const std::vector<std::wstring>& wanted) const {
    size_t at = 0;
    for (const std::wstring& line : lines)
      if (at < wanted.size() && line == wanted[at]) ++at;
    return at < wanted.size() ? wanted[at] : std::wstring();
  }
  std::vector<std::wstring> lines;
  std::function<void(const std::wstring&)> onLine;
};

class TaskLog : public CKvProgress {
 public:
  TaskLog() : CKvProgress("CKvProgress") {}
  void SetTotalSteps(int steps) override { total = steps; }
  void SetTask(TaskCode code, int) override { tasks.push_back(code); }
  void SetTaskIndexed(TaskCode base, int, int index) override { tasks.push_back(base + index); }
  int PumpIfNotQuit(int) override { return 0; }
  int StepTotal() override { return total; }
  void ShowDeviceMode() override {}
  bool Saw(int code) const {
    for (int t : tasks)
      if (t == code) return true;
    return false;
  }
  std::vector<int> tasks;
  int total = 0;
};

// firmware.qd (extended header with these flags) and updater.qd, in the
// current directory.
inline void MakeFirmwareFiles(kvmkfw::Version version, uint16_t headerFlags = 0, uint32_t imageSize = 200000) {
  kvmkfw::Spec spec;
  spec.format = kvmkfw::Format::kExtHeader;
  spec.product = version;
  spec.component = version;
  spec.imageSize = imageSize;
  spec.scramble = true;
  spec.flags = headerFlags;
  std::vector<uint8_t> file, image;
  std::string error;
  if (kvmkfw::Make(spec, &file, &image, &error)) WriteBytesFile("firmware.qd", file);
  spec.format = kvmkfw::Format::kPlain;
  spec.imageSize = 20000;
  spec.scramble = false;
  spec.flags = 0;
  if (kvmkfw::Make(spec, &file, &image, &error)) WriteBytesFile("updater.qd", file);
}

// The machine with the player these settings describe, on a fast clock.
inline bool PlugPlayer(const std::string& settings, int* badLine = nullptr) {
  kvsim::Machine::Get().Reset();
  kvsim::Machine::Get().SetClockSpeed(1000);
  if (!kvsim::Machine::Get().Apply(settings, badLine)) return false;
  kvsim::UsbBus::Get().Reset();
  kvsim::DriverStore::Get().Reset();
  kvsim::DriverStore::Get().Preinstall();
  kvsim::Shell::Get().Reset();
  kvsim::Storage::Get().Reset();
  return true;
}

inline void UnplugAll() {
  kvsim::Storage::Get().Reset();
  kvsim::UsbBus::Get().Reset();
  kvsim::DriverStore::Get().Reset();
  kvsim::Machine::Get().Reset();
}

inline kvsim::PlayerFaces* Player() { return kvsim::Storage::Get().Player(); }

inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace kvtest
