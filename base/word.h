#pragma once
// 16-bit words as the show computes with them: sums and differences wrap modulo 65536, and a
// word is read as signed only where its value is.
#include <cstdint>

namespace base {

// The low 16 bits of v.
inline std::uint16_t word(std::int32_t v) { return static_cast<std::uint16_t>(v); }
// The low 16 bits of v, read as signed.
inline std::int16_t s16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
inline std::int16_t add16(std::int16_t a, std::int16_t b) { return s16(std::int32_t{a} + b); }
inline std::int16_t sub16(std::int16_t a, std::int16_t b) { return s16(std::int32_t{a} - b); }
// The high word of a 32-bit signed product: floor(p / 65536).
inline std::int16_t high_word(std::int32_t p) { return static_cast<std::int16_t>(p >> 16); }

}  // namespace base
