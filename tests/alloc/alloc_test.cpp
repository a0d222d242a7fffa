// Counts heap allocations while the show runs: from the moment the timer is set to 120 Hz until
// the credits line, nothing may be allocated.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "host/headless.h"
#include "machine/machine.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// GCC takes the replaced operator new for the allocation that free() here releases; they match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t align = static_cast<std::size_t>(a);
    if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }

namespace {

// Watches the timer ports: counting starts when the show's 120 Hz divisor is loaded.
struct TimerSpy final : machine::PortDevice {
    machine::PortDevice* ports = nullptr;
    machine::Machine* m = nullptr;
    std::uint8_t in8(std::uint16_t port) override { return ports->in8(port); }
    void out8(std::uint16_t port, std::uint8_t v) override {
        ports->out8(port, v);
        if (port == 0x40 && m->pit.period == 9943 && !m->pit.high_byte_next) counting = true;
    }
};

TEST(NoAllocation, FromTheTimersStartToTheCreditsLine) {
    TimerSpy spy;
    host::HeadlessOptions o;
    o.keys = {{host::seconds(300.0), 1}};
    o.prepare = [&](machine::Machine& m) {
        spy.m = &m;
        spy.ports = (*m.bus.table)[0x40];
        m.bus.map(0x40, 0x43, &spy);
        m.console = [](std::string_view) { counting = false; };
    };
    const host::HeadlessResult r = host::run_headless(o);
    counting = false;
    EXPECT_TRUE(r.terminated);
    EXPECT_GT(r.end_time, host::seconds(60.0));
    EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
