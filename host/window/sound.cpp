// The sound of the window host: the mixed stream reaches the device through a ring, frame for
// frame, and the moments the device asks for more steer the show clock. The device's own
// crystal sets the pace; nothing is resampled.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/window/quiet_stderr.h"
#include "host/window/sound.h"
#include "host/window/volume.h"

namespace host {

namespace {

// PulseAudio keeps about this much of a stream buffered. SDL asks for a single buffer, so little
// that PulseAudio runs dry every few hundred milliseconds and plays a gap of silence; libpulse
// takes its buffering from this variable unless the user set it.
constexpr int PULSE_LATENCY_MS = 40;

// The longest a callback waits for the clock: a device far ahead catches up over several.
constexpr std::int64_t MAX_WAIT_NS = 50'000'000;

// How many frames a device still holds when it asks for the next buffer: the time from a
// callback to the speaker. SDL does not tell. PulseAudio (and PipeWire through it) does, when
// asked over a connection of our own; until it has answered, what a null sink showed (10 ms and
// 0.6 of the buffering asked for). SDL's ALSA back-end keeps two buffers queued: it asks for
// the next as soon as the device has room for it, which it then has once one more has played.
double device_queue(const std::string& driver, int buffer) {
    if (driver == "pulseaudio") {
        const char* asked = std::getenv("PULSE_LATENCY_MSEC");
        const double ms = asked ? std::atof(asked) : PULSE_LATENCY_MS;
        return (10.0 + 0.6 * ms) * machine::AUDIO_HZ / 1000.0;
    }
    if (driver == "dummy" || driver == "disk") return 0;
    if (driver == "alsa") return 2.0 * buffer;
    return buffer;
}

void callback(void* user, Uint8* stream, int len) {
    auto* a = static_cast<AudioOut*>(user);
    const std::uint64_t n = static_cast<std::uint64_t>(len) / 4;
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    const std::int64_t t = now_ns();
    const std::int64_t previous = a->last_callback_ns.exchange(t, std::memory_order_relaxed);
    a->callbacks.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t first = 0;
    bool play = false;
    double wait_ns = 0;
    {
        std::lock_guard<std::mutex> l(a->clock->lock);
        play = !a->holding && !a->lost && !a->finished;
        if (play) {
            ShowClock& c = a->clock->clock;
            // A device fills its buffer first, as fast as it can, and only then asks at the pace
            // it plays (a sound server may also take a while to start at all): the clock starts
            // with the first callback at that pace. What it hands over plays once the device
            // has played what it holds.
            const double period_ns = static_cast<double>(n) / c.nominal_rate;
            const bool paced = previous && static_cast<double>(t - previous) >= period_ns / 2;
            const double said = a->pulse.frames.load(std::memory_order_relaxed);
            if (said >= 0) {
                if (!a->relocking) shift(c, a->queue.load(std::memory_order_relaxed) - said);
                a->queue.store(said, std::memory_order_relaxed);
            }
            const double queue = a->queue.load(std::memory_order_relaxed);
            if (a->relocking) {
                // Back after a stall, or a new device: the clock ran on by itself, and the sound
                // joins it where it is once the device asks at its pace again (silence until then).
                play = a->relock_calls++ > 0 && paced;
                if (play) {
                    a->read = static_cast<std::uint64_t>(std::ceil(position(c, t) + queue));
                    run_from(c, t, t, static_cast<double>(a->read) - queue);
                    a->relocking = a->resuming = false;
                    a->relocks.fetch_add(1, std::memory_order_relaxed);
                }
            }
            if (play && a->resuming && paced) {
                run_from(c, t, t, static_cast<double>(a->read) - queue);
                a->resuming = false;
            }
            const double skip = play ? observe(c, t, static_cast<double>(a->read) - queue) : 0;
            if (skip >= 1) {
                a->read += static_cast<std::uint64_t>(skip);
                a->passed_over.fetch_add(static_cast<std::uint64_t>(skip), std::memory_order_relaxed);
            } else if (skip < 0) {
                wait_ns = -skip / c.nominal_rate;
            }
            first = a->read;
            if (play) a->read += n;
        }
    }
    if (!play) {
        std::memset(stream, 0, static_cast<std::size_t>(len));
        return;
    }
    // A device too far off the steady clock to be followed, and ahead of it: it waits, so that
    // it plays the whole stream with the pictures (SDL's dummy and disk drivers, which pace
    // themselves by a sleep, then keep real time; a card gets its buffer late, as after a stall).
    if (wait_ns >= 1) std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::int64_t>(
                          static_cast<std::int64_t>(wait_ns), MAX_WAIT_NS)));
    if (a->written.load(std::memory_order_acquire) < first + n) {
        // The clock thread is behind: mix what this buffer needs now rather than leave a gap.
        a->mixed_on_demand.fetch_add(1, std::memory_order_relaxed);
        a->m->advance_to(machine::Machine::time_of_audio_frame(first + n));
        a->woke->notify();
    }
    const std::uint64_t w = a->written.load(std::memory_order_acquire);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t k = first + i;
        const bool there = k < w && k + AudioOut::RING > w;
        const std::size_t at = static_cast<std::size_t>((k % AudioOut::RING) * 2);
        out[2 * i] = there ? a->ring[at].load(std::memory_order_relaxed) : 0;
        out[2 * i + 1] = there ? a->ring[at + 1].load(std::memory_order_relaxed) : 0;
    }
    // Frames the machine is known to have written over while they were read are too old to
    // play anyway.
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint64_t lapped = a->written.load(std::memory_order_relaxed);
    for (std::uint64_t i = 0; i < n && first + i + AudioOut::RING <= lapped; ++i) out[2 * i] = out[2 * i + 1] = 0;
    apply_gain(out, static_cast<std::size_t>(2 * n), a->gain.load(std::memory_order_relaxed));
}

}  // namespace

AudioOut::~AudioOut() {
    if (closing.joinable()) closing.join();
}

void AudioOut::audio(const std::int16_t* s, std::size_t n) {
    const std::uint64_t w = written.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>(((w + i) % RING) * 2);
        ring[at].store(s[2 * i], std::memory_order_relaxed);
        ring[at + 1].store(s[2 * i + 1], std::memory_order_relaxed);
    }
    written.store(w + n, std::memory_order_release);
}

bool open_audio(AudioOut& a, std::string& error) {
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(machine::AUDIO_HZ);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;
    want.callback = callback;
    want.userdata = &a;
    setenv("PULSE_LATENCY_MSEC", std::to_string(PULSE_LATENCY_MS).c_str(), 0);
    {
        QuietStderr quiet;
        if (SDL_WasInit(SDL_INIT_AUDIO) || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
            a.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (!a.device) {
        error = SDL_GetError();
        return false;
    }
    a.driver = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";
    a.buffer = have.samples;
    a.queue = device_queue(a.driver, have.samples);
    if (a.driver == "pulseaudio") a.pulse.start(a.buffer);
    return true;
}

void hold_audio(AudioOut& a, bool hold) {
    std::lock_guard<std::mutex> l(a.clock->lock);
    ShowClock& c = a.clock->clock;
    const std::int64_t t = now_ns();
    a.holding = hold;
    if (!a.device || a.lost || a.relocking) {
        if (hold)
            stop_at(c, t, position(c, t));
        else
            run_from(c, t, t, position(c, t));
    } else if (hold) {
        stop_at(c, t, static_cast<double>(a.read));
    } else {
        a.resuming = true;
    }
}

void silence_audio(AudioOut& a) {
    {
        std::lock_guard<std::mutex> l(a.clock->lock);
        a.holding = true;
        a.resuming = false;
        stand_at(a.clock->clock, position(a.clock->clock, now_ns()));
    }
    // A callback under way may be mixing on the machine: it is let finish.
    if (a.device) {
        SDL_LockAudioDevice(a.device);
        SDL_UnlockAudioDevice(a.device);
    }
}

void attach_machine(AudioOut& a, machine::Machine& m) {
    if (a.device) SDL_LockAudioDevice(a.device);
    a.m = &m;
    a.written.store(0, std::memory_order_release);
    {
        std::lock_guard<std::mutex> l(a.clock->lock);
        a.read = 0;
    }
    if (a.device) SDL_UnlockAudioDevice(a.device);
}

void restart_audio(AudioOut& a, double at, bool held) {
    const auto frame = static_cast<std::uint64_t>(std::ceil(at));
    {
        std::lock_guard<std::mutex> l(a.clock->lock);
        ShowClock& c = a.clock->clock;
        const std::int64_t t = now_ns();
        // Held, the picture of that moment is shown at once; else it waits for its sound.
        stand_at(c, held ? at : at - 1);
        a.read = frame;
        a.holding = held;
        a.resuming = false;
        // The device's first callback at its pace starts the clock, as after a pause; without one
        // (or while it is waited for) the clock starts now.
        if (!held && (!a.device || a.lost || a.relocking))
            run_from(c, t, t, static_cast<double>(frame));
        else if (!held)
            a.resuming = true;
    }
    // Opened paused; its callback takes the clock's lock, so this is done outside it.
    if (a.device) SDL_PauseAudioDevice(a.device, 0);
}

namespace {

// The clock goes on by itself from here, at the steady clock's pace.
void run_alone(AudioOut& a) {
    ShowClock& c = a.clock->clock;
    const std::int64_t t = now_ns();
    free_run(c, t);
    // A clock that waited for the device to start it starts now.
    if (!c.running && !a.holding) run_from(c, t, t, position(c, t));
}

}  // namespace

void wait_for_audio(AudioOut& a) {
    {
        std::lock_guard<std::mutex> l(a.clock->lock);
        a.relocking = true;
        a.relock_calls = 0;
        run_alone(a);
    }
    // A server back from a stall first runs dry, then buffers as it likes: meanwhile the device
    // is taken to hold what it did before.
    a.pulse.start_afresh();
}

void lose_audio(AudioOut& a) {
    {
        std::lock_guard<std::mutex> l(a.clock->lock);
        a.lost = true;
        a.relocking = false;
        run_alone(a);
    }
    // Closing waits for SDL's thread of the device to notice, some tens of milliseconds: on a
    // thread of its own, so that the pictures go on meanwhile.
    if (a.device) a.closing = std::thread([device = a.device] { SDL_CloseAudioDevice(device); });
    a.device = 0;
    a.pulse.stop();
}

bool reopen_audio(AudioOut& a) {
    // What the device held before is the best guess for its return, until its server says.
    const std::string driver = a.driver;
    const double queue = a.queue.load();
    if (a.closing.joinable()) a.closing.join();
    std::string error;
    if (!open_audio(a, error)) return false;
    if (a.driver == driver) a.queue.store(queue);
    {
        std::lock_guard<std::mutex> l(a.clock->lock);
        a.lost = false;
        a.resuming = false;
        a.relocking = true;
        a.relock_calls = 0;
        a.clock->clock.follows_device = true;
    }
    // One that never asks is waited for, like one that stopped.
    a.last_callback_ns.store(now_ns(), std::memory_order_relaxed);
    SDL_PauseAudioDevice(a.device, 0);
    return true;
}

void close_audio(AudioOut& a) {
    {
        std::lock_guard<std::mutex> l(a.clock->lock);
        a.finished = true;
    }
    if (a.closing.joinable()) a.closing.join();
    if (a.device) SDL_CloseAudioDevice(a.device);
    a.device = 0;
    a.pulse.stop();
}

}  // namespace host
