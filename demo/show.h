#pragma once
// The show's main flow: start-up under the title picture, the four scenes, and the one shutdown.
#include <cstdint>

namespace demo {

// Program entry. Leaves only through platform::terminate().
[[noreturn]] void run_show();

// Stops the voices, puts back what was installed, text mode, credits line, terminate.
[[noreturn]] void shutdown();

void keyboard_handler();

// Written to the diagnostic port as each part begins, so that a diagnostic card, a debugger or
// a player can tell where the show is: the four scenes, then the ending.
enum class Part : unsigned char { Scene1 = 1, Scene2, Scene3, Scene4, Ending };
void mark(Part part);

// The timer divisor the show runs on: 120 interrupts a second, its own clock.
inline constexpr unsigned DIVISOR_120HZ = 9943;

inline constexpr char CreditsLine[] =
    "Music, grafx, and code has all been made entirely by one person: QUILLOR\r\n$";

// How long the four scenes last, from the first one's start to the closing's last frame, in
// cycles of the timer's input clock: the show's length after its start-up under the title, for
// a host that charges no time for a step's work.
std::uint64_t scenes_length();

// Reached when a host asks the show to end (window closed, SIGINT, SIGTERM).
[[noreturn]] inline void request_shutdown() { shutdown(); }

}  // namespace demo
