// The build's constant of the firmware files: application images are
// stored with each byte from a fixed offset on scrambled as (key - b) mod
// 256, a step that is its own inverse. The reader that loads the images and
// the tool that makes test files must use the same key, and the images a
// release ships must have been prepared with it.
#pragma once

#include <cstdint>

enum : uint8_t { KVRX_FW_SCRAMBLE_KEY = 0x5C };
