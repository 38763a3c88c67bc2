// Runs a whole update of the connected player without a window; the exit
// code is the run's status.
#include <windows.h>

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#define KV_ISATTY _isatty
#define KV_FILENO _fileno
#else
#include <unistd.h>
#define KV_ISATTY isatty
#define KV_FILENO fileno
#endif

#include "driver.h"
#include "kv_format.h"

int main(int argc, char** argv) {
  KvDriverOptions options;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) options.commandLine += L' ';
    options.commandLine += KvWiden(argv[i]);
  }
  options.out = stdout;
  options.terminal = KV_ISATTY(KV_FILENO(stdout)) != 0;
  return KvRunDriver(options);
}
