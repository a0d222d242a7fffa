#pragma once
// The PC services the show uses: video modes, palette, retrace, timer, interrupt vectors,
// keyboard port, console and exit, plus port I/O, the interrupt flag and HLT.
#include <cstdint>

namespace machine { struct Machine; }

namespace platform {

using Handler = void (*)();

struct SavedVector {
    Handler handler = nullptr;
};

// Thrown by terminate(); only main() catches it.
struct Terminated {};

inline constexpr std::uint8_t MODE_13H = 0x13;
inline constexpr std::uint8_t MODE_03H = 0x03;
inline constexpr std::uint8_t TIMER_VECTOR = 8;
inline constexpr std::uint8_t KEYBOARD_VECTOR = 9;
// The POST-code port: a diagnostic card shows what is written there.
inline constexpr std::uint16_t DIAGNOSTIC_PORT = 0x80;

void set_video_mode(std::uint8_t mode);
// Writes `count` entries of three 6-bit components, starting at entry `first`.
void write_dac(std::uint8_t first, const std::uint8_t* rgb, int count);
void wait_vertical_retrace();
void set_timer_divisor(std::uint16_t divisor);
void acknowledge_interrupt();
void install_handler(std::uint8_t vector, Handler handler, SavedVector& saved);
void restore_handler(std::uint8_t vector, const SavedVector& saved);
std::uint8_t read_scan_code();
// Prints up to, not including, the terminating '$'.
void print_text(const char* text);
[[noreturn]] void terminate();

// The Screen of mode 13h: 320 x 200 bytes at A000:0000.
std::uint8_t* screen();
inline constexpr int SCREEN_WIDTH = 320;
inline constexpr int SCREEN_HEIGHT = 200;

void out8(std::uint16_t port, std::uint8_t value);
void out16(std::uint16_t port, std::uint16_t value);
std::uint8_t in8(std::uint16_t port);

// HLT: returns after the next interrupt (or display event) has been delivered.
void halt();

// CLI ... STI for the lifetime of the object; nests.
class InterruptsOff {
public:
    InterruptsOff();
    ~InterruptsOff() noexcept(false);
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;
};

// The machine that the services act on; set by the host before the show starts.
void bind(machine::Machine* m);
machine::Machine& current();

}  // namespace platform
