#pragma once
// The clock that drives the emulated PC in the window: the show clock shared with the sound
// device's callback, and the thread that runs the timer interrupts as the clock reaches them.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "host/window/show_clock.h"
#include "machine/machine.h"

namespace host {

std::int64_t now_ns();  // the steady clock

inline double frames_of(machine::Time t) {
    return static_cast<double>(t) * machine::AUDIO_HZ / machine::PIT_HZ;
}
inline machine::Time time_of(double frames) {
    return frames <= 0 ? 0 : static_cast<machine::Time>(frames * machine::PIT_HZ / machine::AUDIO_HZ);
}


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
    ClockThread(const SharedClock& clock, Wakeup& woke);
    ~ClockThread();
    // The emulated PC it drives: set while stopped, as one is powered on.
    void attach(machine::Machine& m) { m_ = &m; }
    void start();
    void poke();  // the clock changed: look again now
    void stop();

private:
    void run();
    machine::Machine* m_ = nullptr;
    const SharedClock& clock_;
    Wakeup& woke_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool running_ = false, poked_ = false;
    std::thread thread_;
};

}  // namespace host
