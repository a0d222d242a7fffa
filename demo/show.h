#pragma once
// The show's main flow: start-up under the title picture, the four scenes, and the one shutdown.

namespace demo {

// Program entry. Leaves only through platform::terminate().
[[noreturn]] void run_show();

// Stops the voices, puts back what was installed, text mode, credits line, terminate.
[[noreturn]] void shutdown();

void keyboard_handler();

// The timer divisor the show runs on: 120 interrupts a second, its own clock.
inline constexpr unsigned DIVISOR_120HZ = 9943;

inline constexpr char CreditsLine[] =
    "Music, grafx, and code has all been made entirely by one person: QUILLOR\r\n$";

// Reached when a host asks the show to end (window closed, SIGINT, SIGTERM).
[[noreturn]] inline void request_shutdown() { shutdown(); }

}  // namespace demo
