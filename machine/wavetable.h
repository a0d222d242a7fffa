#pragma once
// The wavetable sound card at I/O base 0x240: its ports, voices, sample RAM and mixer.
//
// Ports: 0x240 mix control, 0x246 interrupt status, 0x340 MIDI control, 0x342 voice select,
// 0x343 register select, 0x344/0x345 data (low/high byte, or one 16-bit write at 0x344),
// 0x347 sample RAM byte at the address in registers 0x43/0x44.
//
// Voice addresses are held as 20.9 fixed point: byte address in bits 28..9, fraction in 8..0,
// exactly as the high/low register pair lays them out side by side.
#include <array>
#include <cstdint>
#include <memory>

#include "machine/machine.h"

namespace machine {

class WavetableCard final : public PortDevice, public AudioSource {
public:
    static constexpr int VOICES = 32;              // the chip's register sets
    static constexpr std::uint32_t RAM_BYTES = 1u << 20;
    // Output stage, in 256ths: a voice at level 4095 panned to one side and playing a full-scale
    // sample reaches MASTER_GAIN / 256 of the output's full scale. 162 leaves the song's loudest
    // moment (the tom fill over bass drum and bass) about 1.5 dB below full scale.
    static constexpr std::int64_t MASTER_GAIN = 162;
    // A sounding voice that is stopped or sent elsewhere does not fall silent in one frame: what
    // it last played fades linearly to nothing over this many frames (1.5 ms), on top of the mix.
    static constexpr std::int64_t TAIL_FRAMES = 64;

    // Voice control bits.
    static constexpr std::uint8_t CTRL_STOPPED = 0x01;
    static constexpr std::uint8_t CTRL_STOP = 0x02;
    static constexpr std::uint8_t CTRL_LOOP = 0x08;
    static constexpr std::uint8_t CTRL_BIDI = 0x10;
    static constexpr std::uint8_t CTRL_BACKWARD = 0x40;

    struct Voice {
        std::uint8_t control = CTRL_STOPPED | CTRL_STOP;
        std::uint16_t frequency = 0;  // register form: n << 1
        std::uint32_t start = 0;      // 20.9
        std::uint32_t end = 0;        // 20.9
        std::uint32_t position = 0;   // 20.9
        std::uint16_t volume = 0;
        std::uint8_t pan = 7;
        std::uint8_t ramp_control = 0x03;
        std::int64_t gain_left = 0;   // Q16 of the output's full scale per full-scale sample
        std::int64_t gain_right = 0;
        // Output at the last mixed frame (sample x 512 times gain), and the fading tail of the
        // last cut: its level at the cut and the frames it has left.
        std::int64_t held_left = 0, held_right = 0;
        std::int64_t tail_left = 0, tail_right = 0;
        std::int64_t tail_frames = 0;
        bool running() const { return (control & (CTRL_STOPPED | CTRL_STOP)) == 0; }
    };

    // Maps the card's ports on m's bus and makes it m's audio source.
    explicit WavetableCard(Machine& m);
    ~WavetableCard() override;

    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    void out16(std::uint16_t port, std::uint16_t value) override;
    void render(std::int16_t* interleaved_stereo, std::size_t frames) override;
    void skip(std::size_t frames) override;

    // What a probe or a test may look at.
    const Voice& voice(int v) const { return voices_[static_cast<std::size_t>(v)]; }
    const std::uint8_t* ram() const { return ram_.get(); }
    int active_voices() const { return (active_voices_ & 0x1F) + 1; }
    bool output_enabled() const;

    // Amplitude of a 12-bit volume level, Q16 of full scale: 2^((level - 4095) / 256), 0 silent.
    static std::int64_t level_gain(std::uint16_t level);
    // Constant-power pan law, Q16: left sqrt((15 - p) / 15), right sqrt(p / 15).
    static std::int64_t pan_gain_left(std::uint8_t pan);
    static std::int64_t pan_gain_right(std::uint8_t pan);

private:
    void reset_chip();
    void write_register16(std::uint16_t value);
    void write_register8(std::uint8_t value);
    std::uint8_t read_register8();
    void update_gain(Voice& v);
    static void cut(Voice& v);
    // Mixes into acc; with acc null the voice only moves on, as it would have.
    void mix_voice(Voice& v, std::int64_t* acc, std::size_t frames);

    Machine& machine_;
    std::unique_ptr<std::uint8_t[]> ram_;
    std::array<Voice, VOICES> voices_{};
    std::uint8_t voice_select_ = 0;
    std::uint8_t register_select_ = 0;
    std::uint8_t data_low_ = 0;
    std::uint8_t reset_ = 0;          // register 0x4C: bit 0 run, bit 1 output, bit 2 interrupts
    std::uint8_t mix_control_ = 0x03;  // port 0x240 at power-up: line in and line out off
    std::uint8_t active_voices_ = 0xCD;
    std::uint16_t ram_address_low_ = 0;
    std::uint8_t ram_address_high_ = 0;
    std::uint8_t dma_control_ = 0, timer_control_ = 0, sampling_control_ = 0;
};

}  // namespace machine
