/*
 * Gives the exact-width unsigned integers short names, by bit count.
 */
#pragma once

#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
