// COM lives in windows.h on the host (kvwin/ole32.h); this name is here so
// that the product includes the same headers on both targets.
#pragma once

#include <windows.h>
