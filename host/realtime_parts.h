#pragma once
// The pieces of the window host, one job to a file: the window (realtime_window.cpp), the sound
// device with the ring that feeds it (realtime_audio.cpp), and the clock that drives the emulated
// PC (realtime_clock.cpp). realtime.cpp joins them to the show.
#include <SDL.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/options.h"
#include "host/picture.h"
#include "host/show_clock.h"
#include "machine/machine.h"

namespace host {

std::int64_t now_ns();  // the steady clock

// Standard error shut while a library probes for devices: it prints its own complaints, and one
// line of ours says what matters.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

inline double frames_of(machine::Time t) {
    return static_cast<double>(t) * machine::AUDIO_HZ / machine::PIT_HZ;
}
inline machine::Time time_of(double frames) {
    return frames <= 0 ? 0 : static_cast<machine::Time>(frames * machine::PIT_HZ / machine::AUDIO_HZ);
}

// ---- The clock (realtime_clock.cpp) ----

// The main flow sleeps in halt() on this until an interrupt has been delivered.
struct Wakeup {
    std::mutex mutex;
    std::condition_variable cv;
    void notify();
};

// The show clock, shared by the audio callback, the clock thread and the main thread. The
// emulated PC runs `lead` frames ahead of it, so that sound is mixed before the device asks for
// it; a picture waits until the clock reaches the moment it was drawn for.
struct SharedClock {
    mutable std::mutex lock;
    ShowClock clock = standing_clock(0);
    double lead = 0;  // frames

    double frames(std::int64_t t) const;
    machine::Time machine_time(std::int64_t t) const;  // where the emulated PC should be
    std::int64_t when(double frames) const;             // when the clock reaches frames
    std::int64_t when_machine(machine::Time t) const;   // when the emulated PC should reach t
    bool stands(std::int64_t t) const;                  // paused and got to where it stops
    bool follows_device() const;
};

// Runs the emulated PC's timer interrupts one by one as the clock reaches them, so that they
// come evenly rather than in bursts of a device buffer.
class ClockThread {
public:
    ClockThread(machine::Machine& m, const SharedClock& clock, Wakeup& woke);
    ~ClockThread();
    void start();
    void poke();  // the clock changed: look again now
    void stop();

private:
    void run();
    machine::Machine& m_;
    const SharedClock& clock_;
    Wakeup& woke_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool running_ = false, poked_ = false;
    std::thread thread_;
};

// ---- Sound (realtime_audio.cpp) ----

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
    std::int32_t gain = 65536;
    std::thread closing;     // a lost device being closed

    AudioOut() = default;
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;
    ~AudioOut() override;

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
    std::atomic<std::uint64_t> skipped{0};          // frames passed over after a stall

    void audio(const std::int16_t* interleaved_stereo, std::size_t frames) override;
};

// Opens the default device without letting the back-ends' own complaints through; false with a
// reason when there is none.
bool open_audio(AudioOut& a, std::string& error);
// From `frame` on, as soon as the device asks (without a device: now, by the steady clock).
void start_audio(AudioOut& a, std::uint64_t frame);
// Pause: the device gets silence from its next callback and the clock stands once it reaches
// what the device was given. Resume: both go on from there. Without a device only the clock.
void hold_audio(AudioOut& a, bool hold);
// The device stopped asking for sound: the clock runs on by itself, and the sound joins it
// again when the device asks (relocks counts it).
void wait_for_audio(AudioOut& a);
// The device or its server went away: the clock runs on by itself, and the device is closed.
void lose_audio(AudioOut& a);
// After a loss: the default device again, if one answers; the sound joins the clock when it asks.
bool reopen_audio(AudioOut& a);
void close_audio(AudioOut& a);

// ---- The window (realtime_window.cpp) ----

struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;  // null: straight into the window's own pixels
    SDL_Texture* texture = nullptr;
    SDL_Texture* step = nullptr;
    int step_w = 0, step_h = 0;
    int surface_w = 0, surface_h = 0;
    std::vector<std::uint16_t> column_of;
    std::string drawn_by;  // for the pacing report
    bool fullscreen = false;
    bool pointer_shown = true;
    std::int64_t last_motion_ns = 0;
};

// Exit status 0 when the window is up; 2 with the no-display message printed; 1 otherwise.
int open_window(Window& w, const Options& o);
void present(Window& w, const Picture& p);
void toggle_fullscreen(Window& w);
void pointer_moved(Window& w, std::int64_t t);
// Hides the pointer in full screen and after two seconds without motion.
void update_pointer(Window& w, std::int64_t t);
void set_paused_title(Window& w, bool paused);
void close_window(Window& w);

}  // namespace host
