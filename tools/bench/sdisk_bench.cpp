// The geometry search is a plain enumeration of every cylinder, head and
// track length; a total it cannot match exactly visits all of them. It runs
// once per format and must stay far below a second at the largest total it
// searches.
#include <benchmark/benchmark.h>

#include "sdisk.h"

namespace {

void LargestSearchedDrive(benchmark::State& state) {
  for (auto _ : state) {
    CKvSDisk disk(0xFBFFFF, 512, nullptr, 0, 0, "CKvDisk");
    if (disk.GetLastError() != ERR_SUCCESS) state.SkipWithError("the boot area did not build");
    benchmark::DoNotOptimize(disk.GetGeometry());
  }
}
BENCHMARK(LargestSearchedDrive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
