// The kvupdate driver: a whole update of the connected player without a
// window. It parses the product's command line, finds the player in any
// face as the dialog's device watch does, then runs the Start action's
// search, flags, update and the steps after it (CKvUpdateRun), answering
// the Start action's questions as /default does (Yes), reporting progress
// on the output and every step in the log. Callable more than once in one
// process, so that a test can run it again against the same simulated
// player.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

struct KvDriverOptions {
  // The arguments as the product receives them, without the program name.
  std::wstring commandLine;
  FILE* out = stdout;
  // Progress in place on one line; otherwise one plain line per task.
  bool terminal = false;
  // Set to stop the search and the second pass; none when null.
  HANDLE quitEvent = nullptr;
  // Sees every line the log gets, also without /log (for tests).
  std::function<void(const std::wstring&)> onLogLine;
};

// The run's status: 0, or the code of the failure that ended it.
int KvRunDriver(const KvDriverOptions& options);
