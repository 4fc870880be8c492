/*
 * Basic integer types, status codes and the helpers every part of the kit shares.
 *
 * The kit keeps the platform's vocabulary: fixed-width integer names, status_t results
 * (B_OK is 0, errors are negative), bigtime_t microseconds and four-character codes.
 */
#pragma once

#include <cstddef>
#include <cstdint>

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;

using status_t = int32;
using bigtime_t = int64;
using type_code = uint32;
using team_id = int32;
using thread_id = int32;
using sem_id = int32;
using port_id = int32;

#include <Errors.h>

// Builds a four-character code: the first character lands in the most significant byte.
constexpr uint32 FourCC(char a, char b, char c, char d)
{
    return (static_cast<uint32>(static_cast<uint8>(a)) << 24) |
           (static_cast<uint32>(static_cast<uint8>(b)) << 16) |
           (static_cast<uint32>(static_cast<uint8>(c)) << 8) |
           static_cast<uint32>(static_cast<uint8>(d));
}

// Same, from a four-character string literal: FourCC("kAPP") == 0x6B415050.
constexpr uint32 FourCC(const char (&s)[5])
{
    return FourCC(s[0], s[1], s[2], s[3]);
}

#ifndef B_UNUSED
#define B_UNUSED [[maybe_unused]]
#endif
