/*
 * Forwards the PC services to the one machine that `bound` points to. Port access, vector changes
 * and text output hold its recursive `cpu.flag` mutex, which acts as the interrupt flag, so a
 * thread already inside such a section can enter another. bind() has to come first, because the
 * services dereference the pointer unchecked.
 */
#include "platform/pc.h"

#include <cstring>
#include <exception>
#include <string_view>

#include "machine/machine.h"

namespace platform {

namespace {
machine::Machine* bound = nullptr;
}

void bind(machine::Machine* m) { bound = m; }
machine::Machine& current() { return *bound; }

// One I/O instruction is indivisible: no interrupt and no mixing happens in the middle of it.
void out8(std::uint16_t port, std::uint8_t value) {
    std::lock_guard<std::recursive_mutex> io(bound->cpu.flag);
    bound->bus.out8(port, value);
}
void out16(std::uint16_t port, std::uint16_t value) {
    std::lock_guard<std::recursive_mutex> io(bound->cpu.flag);
    bound->bus.out16(port, value);
}
std::uint8_t in8(std::uint16_t port) {
    std::lock_guard<std::recursive_mutex> io(bound->cpu.flag);
    return bound->bus.in8(port);
}

void halt() { bound->host->halt(); }

InterruptsOff::InterruptsOff() {
    machine::Cpu& cpu = bound->cpu;
    cpu.flag.lock();
    // Inside a handler only the lock is taken; the section counters stay as they are.
    if (cpu.handler_depth == 0) {
        ++cpu.cli_depth;
        cpu.cli_sections.fetch_add(1, std::memory_order_relaxed);
    }
}

InterruptsOff::~InterruptsOff() noexcept(false) {
    machine::Cpu& cpu = bound->cpu;
    // Short-circuiting skips the decrement inside a handler, matching the constructor. With two
    // nested sections the depth goes 2, 1 (no STI), then 0 (STI).
    const bool sti = cpu.handler_depth == 0 && --cpu.cli_depth == 0;
    cpu.flag.unlock();
    // An interrupt that waited for STI runs now, unless the flow is already unwinding.
    if (sti && cpu.pending && std::uncaught_exceptions() == 0) bound->deliver_pending();
}

void set_video_mode(std::uint8_t mode) {
    if (bound->host) bound->host->before_mode_set(mode);
    InterruptsOff cli;
    bound->vga.set_mode(mode);
}

void write_dac(std::uint8_t first, const std::uint8_t* rgb, int count) {
    out8(0x3C8, first);
    // The DAC moves to the next entry after every third component, so the index is written once.
    for (int i = 0; i < 3 * count; ++i) out8(0x3C9, rgb[i]);
}

// The first loop waits for retrace to begin, the second for it to end, so a call made during
// retrace returns when that one ends.
void wait_vertical_retrace() {
    while (!(in8(0x3DA) & 0x08)) halt();
    while (in8(0x3DA) & 0x08) halt();
}

void set_timer_divisor(std::uint16_t divisor) {
    InterruptsOff cli;
    // Selects channel 0, low byte then high, mode 3; a divisor of 0 counts as 65536.
    out8(0x43, 0x36);
    out8(0x40, static_cast<std::uint8_t>(divisor & 0xFF));
    out8(0x40, static_cast<std::uint8_t>(divisor >> 8));
}

void acknowledge_interrupt() { out8(0x20, 0x20); }

void install_handler(std::uint8_t vector, Handler handler, SavedVector& saved) {
    InterruptsOff cli;
    saved.handler = bound->cpu.vectors[vector];
    bound->cpu.vectors[vector] = handler;
    ++bound->cpu.vector_writes[vector];
}

void restore_handler(std::uint8_t vector, const SavedVector& saved) {
    InterruptsOff cli;
    bound->cpu.vectors[vector] = saved.handler;
    ++bound->cpu.vector_writes[vector];
}

std::uint8_t read_scan_code() {
    const std::uint8_t code = in8(0x60);
    const std::uint8_t control = in8(0x61);
    // Pulsing bit 7 acknowledges the key, so the code is read beforehand.
    out8(0x61, control | 0x80);
    out8(0x61, control);
    return code;
}

void print_text(const char* text) {
    const char* end = std::strchr(text, '$');
    // Without a '$' the whole string is printed.
    const std::size_t n = end ? static_cast<std::size_t>(end - text) : std::strlen(text);
    const std::string_view s(text, n);
    {
        // Through the BIOS teletype into text memory, whatever the mode: it shows in mode 03h.
        std::lock_guard<std::recursive_mutex> io(bound->cpu.flag);
        bound->vga.text.print(s);
    }
    bound->console(s);
}

// Unwinding closes open InterruptsOff sections without delivering pending interrupts.
void terminate() { throw Terminated{}; }

std::uint8_t* screen() { return bound->vga.vram.data(); }

}  // namespace platform
