#include "sound/sequencer.h"

#include "base/clock.h"
#include "platform/pc.h"
#include "sound/card.h"
#include "sound/instruments.h"

namespace sound {

SequencerState sequencer;

namespace {

constexpr std::uint16_t NO_FREQUENCY = 0;

struct Loop {
    std::uint32_t start, end;
};

// Stop, then frequency, loop points and position, then the control value: each operation on the
// lower voice first, then the higher.
void restart(std::uint8_t low, std::uint8_t high, std::uint16_t frequency, const Loop* loop,
             std::uint32_t position, std::uint8_t control) {
    for (std::uint8_t v = low; v <= high; ++v) voice_set_control(v, VC_STOP);
    if (frequency != NO_FREQUENCY)
        for (std::uint8_t v = low; v <= high; ++v) voice_set_frequency(v, frequency);
    if (loop) {
        for (std::uint8_t v = low; v <= high; ++v) voice_set_loop_start(v, loop->start);
        for (std::uint8_t v = low; v <= high; ++v) voice_set_loop_end(v, loop->end);
    }
    for (std::uint8_t v = low; v <= high; ++v) voice_set_position(v, position);
    for (std::uint8_t v = low; v <= high; ++v) voice_set_control(v, control);
}

void stop(std::uint8_t low, std::uint8_t high) {
    for (std::uint8_t v = low; v <= high; ++v) voice_set_control(v, VC_STOP);
}

constexpr std::uint32_t TOM_START = INSTRUMENTS[2].first;
constexpr std::uint32_t MALLET_START = INSTRUMENTS[3].first;
constexpr Loop CHORD_LOOP = {INSTRUMENTS[4].first, INSTRUMENTS[4].last};
constexpr Loop STAB_LOOP = {INSTRUMENTS[5].loop_start, INSTRUMENTS[5].last};
constexpr std::uint32_t BASS_START = INSTRUMENTS[6].first;
constexpr std::uint32_t LEAD_START = INSTRUMENTS[7].first;

// Tom: instrument 2 on voices 4 and 5, every pattern; its frequency carries over between patterns.
void play_tom(std::uint16_t s) {
    switch (s) {
        case 16: case 32: restart(4, 5, NO_FREQUENCY, nullptr, TOM_START, VC_PLAY); break;
        case 34: restart(4, 5, 82, nullptr, TOM_START, VC_PLAY); break;
        case 36: restart(4, 5, 122, nullptr, TOM_START, VC_PLAY); break;
        case 48: restart(4, 5, 97, nullptr, TOM_START, VC_PLAY); break;
        default: break;
    }
}

// Mallet: instrument 3 on voice 6, two notes a whole tone apart.
void play_mallet(std::uint16_t s) {
    if (s % 4 == 0) restart(6, 6, 218, nullptr, MALLET_START, VC_PLAY);
    else if (s % 4 == 2) restart(6, 6, 245, nullptr, MALLET_START, VC_PLAY);
}

// Voice 7: the chord of instrument 4 once a second, then the looped stab of instrument 5 with
// its fill, restarted without a stop, and silence for the pattern's last step.
void play_voice7(std::uint16_t s) {
    switch (s) {
        case 0: restart(7, 7, 194, &CHORD_LOOP, CHORD_LOOP.start, VC_PLAY); break;
        case 8: case 16: case 24: case 32: case 40:
            restart(7, 7, NO_FREQUENCY, nullptr, CHORD_LOOP.start, VC_PLAY);
            break;
        case 48: restart(7, 7, 245, &STAB_LOOP, INSTRUMENTS[5].first, VC_LOOP_BIDI); break;
        case 52: case 54: case 58: case 59: case 60:
            voice_set_position(7, INSTRUMENTS[5].first);
            voice_set_control(7, VC_LOOP_BIDI);
            break;
        case 63: stop(7, 7); break;
        default: break;
    }
}

// Bass: instrument 6 on voices 8 and 9, creeping up in semitones; the first matching line decides.
void play_bass(std::uint16_t s) {
    std::uint16_t frequency = NO_FREQUENCY;
    if (s % 32 == 0 || s % 32 == 18) frequency = 61;
    else if (s % 16 == 4 || s % 16 == 8) frequency = 65;
    else if (s % 16 == 11) frequency = 69;
    else if (s % 16 == 14) frequency = 73;
    if (frequency != NO_FREQUENCY) restart(8, 9, frequency, nullptr, BASS_START, VC_PLAY);
}

// Lead: instrument 7 on voices 10 and 11, a melody in patterns 4 and 5...
void play_lead_melody(std::uint16_t s) {
    switch (s % 32) {
        case 0: restart(10, 11, 245, nullptr, LEAD_START, VC_LOOP_BIDI); break;
        case 4: case 22: restart(10, 11, 218, nullptr, LEAD_START, VC_LOOP_BIDI); break;
        case 6: case 12: case 20: restart(10, 11, 194, nullptr, LEAD_START, VC_LOOP_BIDI); break;
        case 16: restart(10, 11, 183, nullptr, LEAD_START, VC_LOOP_BIDI); break;
        case 28: stop(10, 11); break;
        default: break;
    }
}

constexpr std::uint16_t ARPEGGIO[16] = {979, 872, 777, 979, 872, 777, 979, 872,
                                        733, 777, 872, 733, 777, 872, 733, 777};

// ... and a fast arpeggio two octaves up in patterns 6 and 7.
void play_lead_arpeggio(std::uint16_t s) {
    if (s == 63) stop(10, 11);
    else restart(10, 11, ARPEGGIO[s % 16], nullptr, LEAD_START, VC_LOOP_BIDI);
}

// Bass drum and snare, every pattern.
void play_drums(std::uint16_t s) {
    switch (s % 16) {
        case 0: case 4: case 7: case 9: case 12:
            restart(0, 1, NO_FREQUENCY, nullptr, INSTRUMENTS[0].first, VC_PLAY);
            break;
        case 2: case 6: case 10: case 14:
            restart(2, 3, NO_FREQUENCY, nullptr, INSTRUMENTS[1].first, VC_PLAY);
            break;
        default: break;
    }
}

// Everything that sounds at step s of pattern p, in a fixed order; several parts can start together.
void play_step(std::uint16_t p, std::uint16_t s) {
    play_tom(s);
    if (p <= 2 || p >= 6) {
        play_mallet(s);
        play_voice7(s);
    }
    if (p >= 2 && p != 6) play_bass(s);
    if (p == 4 || p == 5) play_lead_melody(s);
    if (p >= 6) play_lead_arpeggio(s);
    play_drums(s);
}

}  // namespace

void reset_sequencer() { sequencer = SequencerState{}; }

void timer_interrupt() {
    platform::acknowledge_interrupt();
    SequencerState& q = sequencer;
    if (q.step_tick == 0) play_step(q.song_pattern, q.song_step);

    if (++q.tick_divider == INTERRUPTS_PER_TICK) {
        q.tick_divider = 0;
        base::TickCounter.fetch_add(1, std::memory_order_relaxed);
    }
    if (++q.step_tick == INTERRUPTS_PER_STEP) {
        q.step_tick = 0;
        if (++q.song_step == STEPS_PER_PATTERN) {
            q.song_step = 0;
            if (++q.song_pattern == PATTERNS) q.song_pattern = 0;
        }
    }
    if (++q.morph_divider == 4) {
        q.morph_divider = 0;
        const std::uint16_t next = static_cast<std::uint16_t>(base::MorphClock.load(std::memory_order_relaxed) + 1);
        base::MorphClock.store(next == 60 ? 0 : next, std::memory_order_relaxed);
    }
}

}  // namespace sound
