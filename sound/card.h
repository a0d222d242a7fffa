#pragma once
// Driver of the wavetable card at I/O base 0x240: reset and memory test, the bank upload,
// and the seven voice operations. Speaks to the card only through ports.
#include <cstdint>

namespace sound {

inline constexpr std::uint8_t VC_PLAY = 0x00;
inline constexpr std::uint8_t VC_STOP = 0x02;
inline constexpr std::uint8_t VC_HALT = 0x03;
inline constexpr std::uint8_t VC_LOOP_BIDI = 0x18;

inline constexpr std::uint32_t SAMPLE_BANK_BYTES = 42'784;

bool card_init();
void card_upload_bank();
void ram_poke(std::uint32_t address, std::uint8_t value);
std::uint8_t ram_peek(std::uint32_t address);
void settle_delay();

void voice_set_control(std::uint8_t voice, std::uint8_t control);
void voice_set_frequency(std::uint8_t voice, std::uint16_t n);
void voice_set_loop_start(std::uint8_t voice, std::uint32_t address);
void voice_set_loop_end(std::uint8_t voice, std::uint32_t address);
void voice_set_volume(std::uint8_t voice, std::uint16_t volume);
void voice_set_position(std::uint8_t voice, std::uint32_t address);
void voice_set_pan(std::uint8_t voice, std::uint8_t pan);

// A stored bank byte (unsigned, silence 0x80) as the card's signed sample (silence 0x00).
constexpr std::uint8_t card_sample(std::uint8_t stored) { return static_cast<std::uint8_t>(stored + 0x80u); }

}  // namespace sound
