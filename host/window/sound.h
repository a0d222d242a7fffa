#pragma once
// The window's sound: the device, and the ring of mixed sound that feeds it and steers the clock.
#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "host/window/clock.h"
#include "machine/machine.h"

namespace host {


// What a PulseAudio server says it holds of our stream, in frames; -1 until it has answered (or
// without PulseAudio).
class PulseQueue {
public:
    ~PulseQueue();
    bool start(int buffer_frames);
    // The stream starts over (after a stall): what the server said of it until now is forgotten.
    void start_afresh();
    void stop();
    std::atomic<double> frames{-1};

private:
    std::atomic<bool> afresh_{false};
    void* probe_ = nullptr;
};

// The mixed stream on its way to the device: the emulated card writes into a ring, the device's
// callback reads it frame for frame and steers the show clock by when it asks.
struct AudioOut final : machine::AudioSink {
    static constexpr std::uint64_t RING = 1 << 15;  // frames, 0.74 s
    // Samples are atomic (relaxed, plain moves) because a device that stalled for longer than the
    // ring may read a slot while the machine writes it again.
    std::array<std::atomic<std::int16_t>, 2 * RING> ring{};
    std::atomic<std::uint64_t> written{0};  // frames mixed (the machine writes under its lock)

    machine::Machine* m = nullptr;
    SharedClock* clock = nullptr;
    Wakeup* woke = nullptr;  // the main flow's, for mixing done here
    SDL_AudioDeviceID device = 0;
    std::string driver;
    int buffer = 0;          // frames a callback
    std::atomic<double> queue{0};  // frames the device still holds when it asks for more
    PulseQueue pulse;        // what a PulseAudio server says of that, when it is one
    std::atomic<std::int32_t> gain{65536};
    std::thread closing;     // a lost device being closed

    AudioOut() = default;
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;
    ~AudioOut() override;
    // Unheard frames (a seek running ahead) keep their places in the ring but are never read.
    void skipped(std::size_t n) override { written.fetch_add(n, std::memory_order_release); }

    // Guarded by clock->lock.
    std::uint64_t read = 0;  // the next frame to hand over
    bool holding = false;    // paused: the device is given silence
    bool resuming = false;   // the next callback starts the clock again
    bool lost = false;
    bool finished = false;
    // The clock runs by itself (the device stalled, or is a new one) until the device asks at its
    // pace, and the sound joins it there.
    bool relocking = false;
    int relock_calls = 0;

    std::atomic<std::uint64_t> relocks{0};  // times the sound joined a clock that ran by itself

    std::atomic<std::int64_t> last_callback_ns{0};
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> mixed_on_demand{0};  // callbacks that found too little mixed
    std::atomic<std::uint64_t> passed_over{0};      // frames passed over after a stall

    void audio(const std::int16_t* interleaved_stereo, std::size_t frames) override;
};

// Opens the default device without letting the back-ends' own complaints through; false with a
// reason when there is none.
bool open_audio(AudioOut& a, std::string& error);
// Pause: the device gets silence from its next callback and the clock stands once it reaches
// what the device was given. Resume: both go on from there. Without a device only the clock.
void hold_audio(AudioOut& a, bool hold);
// A seek begins: the device gets silence from its next callback, the clock stands where it is,
// and no callback is left mixing on the machine.
void silence_audio(AudioOut& a);
// A new emulated PC, powered on: its sound from frame 0. Only while silenced.
void attach_machine(AudioOut& a, machine::Machine& m);
// A seek arrived at `at` (frames): the stream goes on from the frame there, and the clock stands
// just before it until the device plays it, so that the picture of that moment comes with its
// sound. Held, the clock stands on it, the picture shown, until hold_audio lets it go.
void restart_audio(AudioOut& a, double at, bool held);
// The device stopped asking for sound: the clock runs on by itself, and the sound joins it
// again when the device asks (relocks counts it).
void wait_for_audio(AudioOut& a);
// The device or its server went away: the clock runs on by itself, and the device is closed.
void lose_audio(AudioOut& a);
// After a loss: the default device again, if one answers; the sound joins the clock when it asks.
bool reopen_audio(AudioOut& a);
void close_audio(AudioOut& a);

}  // namespace host
