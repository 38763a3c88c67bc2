// A format of the simulated player's data drive at 2 GiB (FAT16) and
// 16 GiB (FAT32): the bytes the formatter writes and reads back beside
// what mkfs.fat puts on a file of the same size and type, and the host CPU
// time the format takes per MiB it writes.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "drive.h"
#include "formatter.h"
#include "machine.h"
#include "mass_storage.h"
#include "scsi_nt.h"
#include "updater.h"
#include "volumes.h"

namespace {

// Counts the bytes asked for and then forwards the call, so a transfer that fails is counted in
// full. The cast widens the product to 64 bits before it is formed: 8 sectors of 512 bytes add
// 4096.
class CountingScsi : public CKvScsi_Nt {
 public:
  explicit CountingScsi(CKvUpdater* owner) : CKvScsi_Nt(owner, "CKvScsi_Nt") {}
  ErrorCode WriteSectors(CKvByteArray* data, u32 count, u32 start, u32 sectorSize) override {
    written += static_cast<u64>(count) * sectorSize;
    return CKvScsi_Nt::WriteSectors(data, count, start, sectorSize);
  }
  ErrorCode ReadSectors(CKvByteArray* out, u32 count, u32 start, u32 sectorSize) override {
    read += static_cast<u64>(count) * sectorSize;
    return CKvScsi_Nt::ReadSectors(out, count, start, sectorSize);
  }
  u64 written = 0;
  u64 read = 0;
};

class QuietProgress : public CKvProgress {
 public:
  QuietProgress() : CKvProgress("CKvProgress") {}
  void SetTotalSteps(int) override {}
  void SetTask(TaskCode, int) override {}
  int PumpIfNotQuit(int) override { return 1; }
  int StepTotal() override { return 0; }
  void ShowDeviceMode() override {}
};

// What mkfs.fat leaves on a sparse file of this size: the bytes it took
// on the disk, which are the ones it wrote. -1 without mkfs.fat.
double MkfsFatBytes(u64 bytes, bool fat32) {
  // The process id keeps runs in parallel apart, and removing a leftover first keeps its blocks
  // out of the result.
  std::string path = "/tmp/kvbench_mkfs_" + std::to_string(::getpid()) + ".img";
  std::remove(path.c_str());
  // The size argument is in KiB, so 2 GiB is passed as 2097152. The output is dropped because only
  // the exit status decides.
  std::string command = "mkfs.fat -C -F " + std::string(fat32 ? "32" : "16") + " " + path + " " +
                        std::to_string(bytes / 1024) + " >/dev/null 2>&1";
  double result = -1;
  if (std::system(command.c_str()) == 0) {
    struct stat st;
    // st_blocks counts units of 512 bytes whatever the file system's block size, and the holes of
    // a sparse file are not in it.
    if (stat(path.c_str(), &st) == 0) result = static_cast<double>(st.st_blocks) * 512.0;
  }
  std::remove(path.c_str());
  return result;
}

void FormatDataDrive(benchmark::State& state) {
  // The argument is in GiB: 2 becomes 2147483648 bytes, or 4194304 sectors.
  const u64 bytes = static_cast<u64>(state.range(0)) << 30;
  const u32 sectorSize = 512;
  kvsim::Machine::Get().Reset();
  kvsim::Machine::Get().SetPlayer("none");
  kvsim::Machine::Get().SetClockSpeed(1000);
  kvsim::Storage::Get().Reset();
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  QuietProgress progress;
  updater.m_progress = &progress;
  updater.SetDeviceMode(MODE_UPDATER_MSC);
  bool fat32 = false;
  u64 written = 0, read = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<kvsim::MassStoragePlayer> player(new kvsim::MassStoragePlayer());
    kvsim::LogicalDrive* d = player->Model().DataVolume(0);
    // The size is set before Plug(), so the drive already has it when the search and Open() reach
    // it.
    d->sectorSize = sectorSize;
    d->sectorCount = bytes / sectorSize;
    CountingScsi scsi(&updater);
    CKvDataDrive drive("CKvDataDrive");
    // The order matters: the drive letter is found, the volume opened, then locked, and the first
    // failure stops the chain.
    if (!player->Plug() || scsi.FindDeviceDriveLetter(0, true) != ERR_SUCCESS || scsi.Open() != ERR_SUCCESS ||
        scsi.LockVolume(false) != ERR_SUCCESS) {
      state.SkipWithError("the simulated player did not come up");
      break;
    }
    AllocationEntry e = {d->number, static_cast<u8>(d->type), d->tag, d->SizeBytes()};
    drive.Initialize(&scsi, &updater, &e, 0);
    state.ResumeTiming();
    // std::clock() gives the processor time of the whole process, not elapsed time. The span takes
    // in the formatter's construction as well as Format().
    std::clock_t start = std::clock();
    CKvFormatter formatter(&updater, &drive, &scsi, "CKvFormatter");
    ErrorCode rc = formatter.Format(0, "", 0, 0);
    cpu += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    state.PauseTiming();
    if (rc != ERR_SUCCESS) {
      state.SkipWithError("the format failed");
      break;
    }
    // Overwritten on each pass, as scsi starts from zero each time, while cpu adds up over the
    // passes.
    written = scsi.written;
    read = scsi.read;
    std::vector<u8> boot(sectorSize);
    u64 hidden = 0;
    player->Model().ReadSector(*d, 0, boot.data());
    // The first partition's start sector, little-endian, from the partition table in sector 0:
    // bytes 3F 00 00 00 give 63. The top byte is widened before its shift to stay clear of int's
    // sign bit.
    hidden = boot[0x1C6] | boot[0x1C7] << 8 | boot[0x1C8] << 16 | static_cast<u64>(boot[0x1C9]) << 24;
    player->Model().ReadSector(*d, hidden, boot.data());
    // Bytes 22 and 23 of a FAT boot sector hold the 16-bit sectors-per-FAT count, which is zero on
    // FAT32.
    fat32 = (boot[22] | boot[23] << 8) == 0;
    scsi.Close();
    player.reset();
    state.ResumeTiming();
  }
  const double mib = static_cast<double>(written) / (1 << 20);
  state.counters["written_bytes"] = static_cast<double>(written);
  state.counters["read_back_bytes"] = static_cast<double>(read);
  state.counters["mkfs_fat_bytes"] = MkfsFatBytes(bytes, fat32);
  state.counters["fat32"] = fat32 ? 1 : 0;
  // cpu is a sum, so it is divided by the passes, but mib is for one format: 0.5 s over 2 passes
  // of 4 MiB gives 62.5. The test avoids dividing by zero when no format succeeded.
  if (mib > 0 && state.iterations() > 0)
    state.counters["cpu_ms_per_MiB"] = cpu * 1000.0 / static_cast<double>(state.iterations()) / mib;
  kvsim::Storage::Get().Clear();
  kvsim::Machine::Get().Reset();
}
BENCHMARK(FormatDataDrive)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
