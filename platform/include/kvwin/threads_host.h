// Host only, for measurements: what the layer's CreateThread has started.
#pragma once

namespace kvwin {

// Threads started by CreateThread that have not returned yet.
int RunningCreatedThreads();
// Threads CreateThread has started since the process began.
unsigned long CreatedThreadCount();

}  // namespace kvwin
