// A firmware update of the simulated player in updater mode (flags 0x001:
// every application image written, then read back and compared): the host
// CPU time the product's own work takes per MiB of firmware, split into
// the write and the verify, beside the time the command wait loop spins
// (by design: it polls the pass-through worker) and the time the bytes
// would take on a USB 2.0 mass-storage link (about 30 ms per MiB each way).
// The simulated device works on the pass-through worker threads and is not
// in the product's figure.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fw_maker.h"
#include "kvwin/threads_host.h"
#include "machine.h"
#include "usb_bus.h"
#include "updater.h"
#include "volumes.h"
#include "windows_install.h"

namespace {

const double kUsb2MsPerMiB = 30.0;

double ThreadCpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Adds up the engine thread's time between two pumps of one pass-through
// wait: while the command's worker runs, the engine does nothing but poll.
class WaitLoopMeter : public CKvProgress {
 public:
  WaitLoopMeter() : CKvProgress("CKvProgress") {}
  void SetTotalSteps(int) override {}
  void SetTask(TaskCode code, int) override {
    verifying = code == TASK_VERIFYING;
    m_chained = false;
  }
  void SetTaskIndexed(TaskCode, int, int) override {
    verifying = false;
    m_chained = false;
  }
  int PumpIfNotQuit(int) override {
    const double now = ThreadCpuMs();
    const bool inWait = kvwin::RunningCreatedThreads() > 0;
    const unsigned long command = kvwin::CreatedThreadCount();
    if (inWait && m_chained && command == m_command) (verifying ? verifyWait : writeWait) += now - m_last;
    m_chained = inWait;
    m_command = command;
    // From entry to entry: the meter's own time is the loop's too.
    m_last = now;
    return 1;
  }
  int StepTotal() override { return 0; }
  void ShowDeviceMode() override {}

  bool verifying = false;
  double writeWait = 0, verifyWait = 0;

 private:
  bool m_chained = false;
  unsigned long m_command = 0;
  double m_last = 0;
};

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool MakeFirmware(uint32_t imageBytes) {
  kvmkfw::Spec spec;
  spec.format = kvmkfw::Format::kExtHeader;
  spec.product = {2, 0, 0};
  spec.component = {2, 0, 0};
  spec.imageSize = imageBytes;
  spec.scramble = true;
  std::vector<uint8_t> file, image;
  std::string error;
  if (!kvmkfw::Make(spec, &file, &image, &error)) return false;
  WriteFile("firmware.qd", file);
  spec.format = kvmkfw::Format::kPlain;
  spec.imageSize = 20000;
  spec.scramble = false;
  if (!kvmkfw::Make(spec, &file, &image, &error)) return false;
  WriteFile("updater.qd", file);
  return true;
}

void FirmwareUpdate(benchmark::State& state) {
  const uint32_t imageBytes = static_cast<uint32_t>(state.range(0)) << 20;
  const std::filesystem::path old = std::filesystem::current_path();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kvbench_update";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  if (!MakeFirmware(imageBytes)) {
    state.SkipWithError("kvmkfw could not make the images");
    std::filesystem::current_path(old);
    return;
  }
  // The player's firmware drives hold the images; a second of its clock
  // is a microsecond here, so the 90 s waits before each drive vanish.
  const std::string settings = "player_media = 64M\nplayer_drive = system | 0x50 | 16M\nplayer_drive = data | 0x0A | 0\n"
                               "player_drive = hidden | 0x0B | 1M\nplayer_drive = hidden | 0x0C | 1M\n"
                               "player_drive = system | 0x60 | 16M\nplayer_drive = system | 0x70 | 16M\n";
  double product[2] = {0, 0}, wait[2] = {0, 0};
  double firmwareMiB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kvsim::Machine::Get().Reset();
    kvsim::Machine::Get().SetClockSpeed(1000000);
    kvsim::Machine::Get().Apply(settings);
    kvsim::UsbBus::Get().Reset();
    kvsim::Storage::Get().Reset();
    CKvConfigInfo config;
    CKvUpdater updater(&config, "CKvUpdater");
    WaitLoopMeter meter;
    updater.m_progress = &meter;
    if (updater.FindDevice(1) != ERR_SUCCESS || !updater.IsUpdaterMsc() ||
        updater.UpdateSystemDriveSizes() != ERR_SUCCESS || updater.LockMedia() != ERR_SUCCESS) {
      state.SkipWithError("the simulated player did not come up");
      break;
    }
    state.ResumeTiming();
    // The verify starts with its task; the write is everything before.
    double start = ThreadCpuMs(), verifyStart = -1;
    struct : public CKvBaseToLogger {
      double* mark;
      ErrorCode Log(CString text) override {
        if (*mark < 0 && text.str().compare(0, 10, L" Verifying") == 0) *mark = ThreadCpuMs();
        return ERR_SUCCESS;
      }
    } log;
    log.mark = &verifyStart;
    updater.SetLogger(&log);
    ErrorCode rc = updater.UpdateMedia(UPDATE_WRITE_FIRMWARE);
    const double end = ThreadCpuMs();
    state.PauseTiming();
    updater.UnlockMedia();
    updater.CloseDevices();
    if (rc != ERR_SUCCESS || verifyStart < 0) {
      state.SkipWithError("the update failed");
      break;
    }
    product[0] += verifyStart - start - meter.writeWait;
    product[1] += end - verifyStart - meter.verifyWait;
    wait[0] += meter.writeWait;
    wait[1] += meter.verifyWait;
    firmwareMiB += 3.0 * imageBytes / (1 << 20);
    state.ResumeTiming();
  }
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  if (firmwareMiB == 0) return;
  state.counters["product_write_ms_per_MiB"] = product[0] / firmwareMiB;
  state.counters["product_verify_ms_per_MiB"] = product[1] / firmwareMiB;
  state.counters["wait_loop_write_ms_per_MiB"] = wait[0] / firmwareMiB;
  state.counters["wait_loop_verify_ms_per_MiB"] = wait[1] / firmwareMiB;
  // Each MiB crosses the link twice: written, then read back.
  state.counters["usb2_wire_ms_per_MiB"] = 2 * kUsb2MsPerMiB;
}

}  // namespace

BENCHMARK(FirmwareUpdate)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(6);

BENCHMARK_MAIN();
