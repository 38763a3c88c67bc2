// A firmware update of the simulated player in updater mode (flags 0x001:
// the three application images written, then read back and compared), as a
// user meets it: each run is a fresh process, at 16, 64 and 256 MiB per
// image. The product's own CPU per MiB of firmware, on the engine thread:
//   - load: the device search, which loads every image twice (each open
//     reads its files), beside the floor, two plain reads of each image
//     file into fresh memory (a fresh process of its own);
//   - write and verify: the chunk loops of the three images.
// Apart from those: the time the command wait loop spins on the engine
// thread (by design: it polls the pass-through worker), the CPU of the
// other threads (the pass-through workers and the simulated player behind
// them), and the time the bytes would take on a USB 2.0 mass-storage link
// (about 30 ms per MiB each way).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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
const int kImages = 3;
const char kChildFlag[] = "--kv-bench-child=";

double ThreadCpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The engine thread's page faults: freed heap handed back to the system
// and faulted in again shows here.
double ThreadFaults() {
  rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

double ProcessCpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

enum Phase { kOther, kSearch, kWrite, kVerify, kPhases };

// Adds up the engine thread's time between two pumps of one pass-through
// wait, for the phase it falls in: while the command's worker runs, the
// engine does nothing but poll.
class WaitLoopMeter : public CKvProgress {
 public:
  WaitLoopMeter() : CKvProgress("CKvProgress") {}
  void SetTotalSteps(int) override {}
  void SetTask(TaskCode, int) override { m_chained = false; }
  void SetTaskIndexed(TaskCode, int, int) override { m_chained = false; }
  int PumpIfNotQuit(int) override {
    const double now = ThreadCpuMs();
    const bool inWait = kvwin::RunningCreatedThreads() > 0;
    const unsigned long command = kvwin::CreatedThreadCount();
    if (inWait && m_chained && command == m_command) wait[phase] += now - m_last;
    m_chained = inWait;
    m_command = command;
    // From entry to entry: the meter's own time is the loop's too.
    m_last = now;
    return 1;
  }
  int StepTotal() override { return 0; }
  void ShowDeviceMode() override {}

  Phase phase = kOther;
  double wait[kPhases] = {0, 0, 0, 0};

 private:
  bool m_chained = false;
  unsigned long m_command = 0;
  double m_last = 0;
};

// The loops' bounds from the log: each drive's write and verify begin
// with their line and end with their result.
class PhaseLog : public CKvBaseToLogger {
 public:
  explicit PhaseLog(WaitLoopMeter* meter) : m_meter(meter) {}
  ErrorCode Log(CString text) override {
    const std::wstring& line = text.str();
    const double now = ThreadCpuMs(), all = ProcessCpuMs();
    if (Starts(line, L" Writing ")) {
      Begin(kWrite, now, all);
    } else if (Starts(line, L" Verifying ")) {
      Begin(kVerify, now, all);
    } else if (m_meter->phase != kOther &&
               (Starts(line, L"  (PASS) ") || Starts(line, L"  (FAIL) ") || Starts(line, L"   FAIL"))) {
      own[m_meter->phase] += now - m_start;
      others[m_meter->phase] += (all - m_startAll) - (now - m_start);
      faults[m_meter->phase] += ThreadFaults() - m_startFaults;
      if (Starts(line, L"  (PASS) Verified")) ++verified;
      m_meter->phase = kOther;
    }
    return ERR_SUCCESS;
  }

  double own[kPhases] = {0, 0, 0, 0};
  double others[kPhases] = {0, 0, 0, 0};
  double faults[kPhases] = {0, 0, 0, 0};
  int verified = 0;

 private:
  static bool Starts(const std::wstring& line, const wchar_t* head) { return line.compare(0, wcslen(head), head) == 0; }
  void Begin(Phase phase, double now, double all) {
    m_meter->phase = phase;
    m_start = now;
    m_startAll = all;
    m_startFaults = ThreadFaults();
  }

  WaitLoopMeter* m_meter;
  double m_start = 0, m_startAll = 0, m_startFaults = 0;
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

// One update in this process; prints the figures in ms for the parent.
int RunUpdate(unsigned mib) {
  // The player's firmware drives hold the images; a second of its clock
  // is a microsecond here, so the 90 s waits before each drive vanish.
  const std::string drive = std::to_string(mib + 1) + "M";
  const std::string settings = "player_media = " + std::to_string(kImages * (mib + 1) + 8) +
                               "M\nplayer_drive = system | 0x50 | " + drive +
                               "\nplayer_drive = data | 0x0A | 0\n"
                               "player_drive = hidden | 0x0B | 1M\nplayer_drive = hidden | 0x0C | 1M\n"
                               "player_drive = system | 0x60 | " +
                               drive + "\nplayer_drive = system | 0x70 | " + drive + "\n";
  kvsim::Machine::Get().Reset();
  kvsim::Machine::Get().SetClockSpeed(1000000);
  kvsim::Machine::Get().Apply(settings);
  kvsim::UsbBus::Get().Reset();
  kvsim::Storage::Get().Reset();
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  WaitLoopMeter meter;
  PhaseLog log(&meter);
  updater.m_progress = &meter;
  updater.SetLogger(&log);
  meter.phase = kSearch;
  const double searchStart = ThreadCpuMs();
  ErrorCode rc = updater.FindDevice(1);
  const double search = ThreadCpuMs() - searchStart;
  meter.phase = kOther;
  if (rc != ERR_SUCCESS || !updater.IsUpdaterMsc() || updater.UpdateSystemDriveSizes() != ERR_SUCCESS ||
      updater.LockMedia() != ERR_SUCCESS) {
    std::fprintf(stderr, "the simulated player did not come up\n");
    return 1;
  }
  rc = updater.UpdateMedia(UPDATE_WRITE_FIRMWARE);
  updater.UnlockMedia();
  updater.CloseDevices();
  if (rc != ERR_SUCCESS || log.verified != kImages) {
    std::fprintf(stderr, "the update failed: %d, %d images verified\n", rc, log.verified);
    return 1;
  }
  std::printf(
      "load=%f write=%f verify=%f wait_load=%f wait_write=%f wait_verify=%f others_write=%f others_verify=%f "
      "faults_write=%f faults_verify=%f\n",
      search - meter.wait[kSearch], log.own[kWrite] - meter.wait[kWrite], log.own[kVerify] - meter.wait[kVerify],
      meter.wait[kSearch], meter.wait[kWrite], meter.wait[kVerify], log.others[kWrite], log.others[kVerify],
      log.faults[kWrite], log.faults[kVerify]);
  return 0;
}

// Two plain reads of each image file into fresh memory, as the search
// loads every image twice.
int RunFloor() {
  double total = 0;
  for (int load = 0; load < 2 * kImages; ++load) {
    const double start = ThreadCpuMs();
    int fd = open("firmware.qd", O_RDONLY);
    if (fd < 0) return 1;
    off_t size = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    char* buffer = new char[static_cast<size_t>(size)];
    off_t done = 0;
    while (done < size) {
      ssize_t got = read(fd, buffer + done, static_cast<size_t>(size - done));
      if (got <= 0) break;
      done += got;
    }
    close(fd);
    benchmark::DoNotOptimize(buffer[size - 1]);
    delete[] buffer;
    total += ThreadCpuMs() - start;
    if (done != size) return 1;
  }
  std::printf("floor=%f\n", total);
  return 0;
}

// Runs this program again with the child flag; adds the figures it prints.
bool RunChild(const std::string& what, std::map<std::string, double>* sums) {
  // The shell would resolve /proc/self/exe to itself.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string command = "'" + self + "' " + std::string(kChildFlag) + what;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char line[1024];
  bool got = false;
  while (std::fgets(line, sizeof line, pipe)) {
    for (char* field = std::strtok(line, " \n"); field; field = std::strtok(nullptr, " \n")) {
      char* eq = std::strchr(field, '=');
      if (!eq) continue;
      *eq = 0;
      (*sums)[field] += std::atof(eq + 1);
      got = true;
    }
  }
  return pclose(pipe) == 0 && got;
}

void FirmwareUpdate(benchmark::State& state) {
  const unsigned mib = static_cast<unsigned>(state.range(0));
  const std::filesystem::path old = std::filesystem::current_path();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kvbench_update_" + std::to_string(getpid()) + "_" + std::to_string(mib));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  if (!MakeFirmware(static_cast<uint32_t>(mib) << 20)) {
    state.SkipWithError("kvmkfw could not make the images");
    std::filesystem::current_path(old);
    return;
  }
  std::map<std::string, double> sums;
  double firmwareMiB = 0;
  for (auto _ : state) {
    if (!RunChild("update", &sums) || !RunChild("floor", &sums)) {
      state.SkipWithError("a measuring process failed");
      break;
    }
    firmwareMiB += static_cast<double>(kImages) * mib;
  }
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  if (firmwareMiB == 0) return;
  state.counters["product_write_ms_per_MiB"] = sums["write"] / firmwareMiB;
  state.counters["product_verify_ms_per_MiB"] = sums["verify"] / firmwareMiB;
  state.counters["product_load_ms_per_MiB"] = sums["load"] / firmwareMiB;
  state.counters["floor_load_ms_per_MiB"] = sums["floor"] / firmwareMiB;
  state.counters["wait_loop_load_ms_per_MiB"] = sums["wait_load"] / firmwareMiB;
  state.counters["wait_loop_write_ms_per_MiB"] = sums["wait_write"] / firmwareMiB;
  state.counters["wait_loop_verify_ms_per_MiB"] = sums["wait_verify"] / firmwareMiB;
  state.counters["player_write_ms_per_MiB"] = sums["others_write"] / firmwareMiB;
  state.counters["player_verify_ms_per_MiB"] = sums["others_verify"] / firmwareMiB;
  state.counters["page_faults_write_per_MiB"] = sums["faults_write"] / firmwareMiB;
  state.counters["page_faults_verify_per_MiB"] = sums["faults_verify"] / firmwareMiB;
  // Each MiB crosses the link twice: written, then read back.
  state.counters["usb2_wire_ms_per_MiB"] = 2 * kUsb2MsPerMiB;
}

}  // namespace

BENCHMARK(FirmwareUpdate)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kChildFlag, sizeof kChildFlag - 1) != 0) continue;
    const std::string what = argv[i] + sizeof kChildFlag - 1;
    if (what == "floor") return RunFloor();
    // The size is the image file's.
    std::error_code error;
    const auto bytes = std::filesystem::file_size("firmware.qd", error);
    if (error) return 1;
    return RunUpdate(static_cast<unsigned>(bytes >> 20));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
