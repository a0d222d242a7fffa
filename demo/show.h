#pragma once
// The show's main flow: start-up under the title picture, the four scenes, and the one shutdown.
#include <cstdint>

namespace demo {

// Program entry. Leaves only through platform::terminate().
[[noreturn]] void run_show();

// Stops the voices, puts back what was installed, text mode, credits line, terminate.
[[noreturn]] void shutdown();

void keyboard_handler();

inline constexpr char CreditsLine[] =
    "Music, grafx, and code has all been made entirely by one person: QUILLOR\r\n$";

// How long the four scenes last, from the first one's start to the closing's last frame, in
// cycles of the timer's input clock: the show's length after its start-up under the title, for
// a host that charges no time for a step's work.
std::uint64_t scenes_length();

// Reached when a host asks the show to end (window closed, SIGINT, SIGTERM).
[[noreturn]] inline void request_shutdown() { shutdown(); }

}  // namespace demo
