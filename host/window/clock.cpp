// The clock of the window host: the show clock behind a lock, and the thread that runs the
// emulated PC's timer interrupts as the clock reaches them.
#include <algorithm>
#include <chrono>

#include "host/window/clock.h"

namespace host {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double SharedClock::frames(std::int64_t t) const {
    std::lock_guard<std::mutex> l(lock);
    return position(clock, t);
}

machine::Time SharedClock::machine_time(std::int64_t t) const {
    std::lock_guard<std::mutex> l(lock);
    return time_of(position(clock, t) + lead);
}

std::int64_t SharedClock::when(double f) const {
    std::lock_guard<std::mutex> l(lock);
    return time_at(clock, f);
}

std::int64_t SharedClock::when_machine(machine::Time t) const {
    std::lock_guard<std::mutex> l(lock);
    return time_at(clock, frames_of(t) - lead);
}

void Wakeup::notify() {
    // Taking the lock orders this after a sleeper's last look at the machine.
    { std::lock_guard<std::mutex> l(mutex); }
    cv.notify_all();
}

bool SharedClock::stands(std::int64_t t) const {
    std::lock_guard<std::mutex> l(lock);
    return !clock.running || (clock.stop_at >= 0 && position(clock, t) >= clock.stop_at);
}

bool SharedClock::follows_device() const {
    std::lock_guard<std::mutex> l(lock);
    return clock.follows_device;
}

ClockThread::ClockThread(const SharedClock& clock, Wakeup& woke) : clock_(clock), woke_(woke) {}

ClockThread::~ClockThread() { stop(); }

void ClockThread::start() {
    std::lock_guard<std::mutex> l(mutex_);
    if (running_) return;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void ClockThread::poke() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        poked_ = true;
    }
    cv_.notify_all();
}

void ClockThread::stop() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        running_ = false;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ClockThread::run() {
    for (;;) {
        const std::int64_t t = now_ns();
        const machine::Time target = clock_.machine_time(t);
        if (target > m_->now.load()) {
            m_->advance_to(target);
            woke_.notify();
        }
        // Until the next interrupt is due (the device's callback mixes for itself should this be
        // late); a standing clock is poked when it starts again.
        const std::int64_t due = clock_.when_machine(m_->next_timer_irq());
        const std::int64_t cap = t + (due == NEVER_NS ? 50'000'000 : 20'000'000);
        const std::int64_t until = std::max(std::min(due, cap), t + 100'000);
        std::unique_lock<std::mutex> l(mutex_);
        cv_.wait_for(l, std::chrono::nanoseconds(until - now_ns()), [&] { return !running_ || poked_; });
        poked_ = false;
        if (!running_) return;
    }
}

}  // namespace host
