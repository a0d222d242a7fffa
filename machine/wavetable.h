#pragma once
// The wavetable sound card at I/O base 0x240: its ports, voices, sample RAM and mixer.
#include <cstdint>

#include "machine/machine.h"

namespace machine {

class WavetableCard final : public PortDevice, public AudioSource {
public:
    // Maps the card's ports on m's bus and makes it m's audio source.
    explicit WavetableCard(Machine& m);
    ~WavetableCard() override;

    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    void out16(std::uint16_t port, std::uint16_t value) override;
    void render(std::int16_t* interleaved_stereo, std::size_t frames) override;

private:
    Machine& machine_;
};

}  // namespace machine
