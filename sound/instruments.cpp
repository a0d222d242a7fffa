#include "sound/instruments.h"

#include "sound/card.h"

namespace sound {

namespace {

void set_loop(std::uint8_t first_voice, std::uint8_t last_voice, const Instrument& instrument) {
    for (std::uint8_t v = first_voice; v <= last_voice; ++v) voice_set_loop_start(v, instrument.loop_start);
    for (std::uint8_t v = first_voice; v <= last_voice; ++v) voice_set_loop_end(v, instrument.last);
}

}  // namespace

void instrument_setup() {
    // Even voices left, odd voices right: a pair triggered together sounds in the centre.
    for (std::uint8_t v = 0; v < 14; v = static_cast<std::uint8_t>(v + 2)) voice_set_pan(v, PAN_LEFT);
    for (std::uint8_t v = 1; v < 14; v = static_cast<std::uint8_t>(v + 2)) voice_set_pan(v, PAN_RIGHT);

    for (std::uint8_t v = 0; v < 14; ++v) voice_set_volume(v, VOLUME_FULL);
    voice_set_volume(10, VOLUME_HALF);  // the lead sits under the rest
    voice_set_volume(11, VOLUME_HALF);

    voice_set_frequency(0, 145);
    voice_set_frequency(1, 145);
    voice_set_frequency(2, 194);
    voice_set_frequency(3, 194);
    voice_set_frequency(4, 97);
    voice_set_frequency(5, 97);

    // Voice 7 gets its loop from the sequencer: instruments 4 and 5 take turns on it.
    set_loop(0, 1, INSTRUMENTS[0]);
    set_loop(2, 3, INSTRUMENTS[1]);
    set_loop(4, 5, INSTRUMENTS[2]);
    set_loop(6, 6, INSTRUMENTS[3]);
    set_loop(8, 9, INSTRUMENTS[6]);
    set_loop(10, 11, INSTRUMENTS[7]);
}

}  // namespace sound
