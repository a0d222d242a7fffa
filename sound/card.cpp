#include "sound/card.h"

#include "platform/pc.h"

namespace sound {

// Placeholder driver: the card is reported present and every operation does nothing.
bool card_init() { return true; }
void card_upload_bank() {}
void ram_poke(std::uint32_t, std::uint8_t) {}
std::uint8_t ram_peek(std::uint32_t) { return 0; }
void settle_delay() {}
void voice_set_control(std::uint8_t, std::uint8_t) {}
void voice_set_frequency(std::uint8_t, std::uint16_t) {}
void voice_set_loop_start(std::uint8_t, std::uint32_t) {}
void voice_set_loop_end(std::uint8_t, std::uint32_t) {}
void voice_set_volume(std::uint8_t, std::uint16_t) {}
void voice_set_position(std::uint8_t, std::uint32_t) {}
void voice_set_pan(std::uint8_t, std::uint8_t) {}

}  // namespace sound
