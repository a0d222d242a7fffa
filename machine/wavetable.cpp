#include "machine/wavetable.h"

#include <algorithm>

namespace machine {

WavetableCard::WavetableCard(Machine& m) : machine_(m) {}
WavetableCard::~WavetableCard() = default;

std::uint8_t WavetableCard::in8(std::uint16_t) { return 0xFF; }
void WavetableCard::out8(std::uint16_t, std::uint8_t) {}
void WavetableCard::out16(std::uint16_t, std::uint16_t) {}
void WavetableCard::render(std::int16_t* out, std::size_t frames) { std::fill(out, out + 2 * frames, std::int16_t{0}); }

}  // namespace machine
