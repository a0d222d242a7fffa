#pragma once
// A directory of indexed PNGs, frame_NNNNNN.png, one per displayed refresh of mode 13h within a
// span, compressed on all cores while the show runs on.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine.h"

namespace host {

class PngFrames final : public machine::FrameSink {
public:
    // Frames whose retrace begins in [from, to). `replace`: an existing frame file may be
    // replaced. threads 0: one per usable core.
    PngFrames(std::string dir, machine::Time from, machine::Time to, bool replace, int threads = 0);
    ~PngFrames() override;
    PngFrames(const PngFrames&) = delete;
    PngFrames& operator=(const PngFrames&) = delete;

    void frame(const machine::Machine& m, std::uint64_t refresh) override;
    // The first write error, or "": the recording stops at once on one.
    std::string error() const;
    // Waits until every frame is on disk. Returns "" or the first error.
    std::string finish();
    // Removes the frames this recording wrote.
    void abandon();
    std::uint64_t written() const;

    // "frame_000123.png"
    static std::string name(std::uint64_t refresh);

private:
    struct Job {
        std::uint64_t refresh = 0;
        std::vector<std::uint8_t> vram;
        std::array<std::uint8_t, 768> dac{};
    };
    void work();

    std::string dir_;
    machine::Time from_, to_;
    bool replace_;
    std::size_t capacity_;
    mutable std::mutex m_;
    std::condition_variable has_job_, has_room_, idle_;
    std::deque<Job> jobs_;
    std::vector<Job> spare_;
    int busy_ = 0;
    bool closing_ = false;
    std::string error_;
    std::vector<std::uint64_t> done_;
    std::vector<std::thread> workers_;
};

}  // namespace host
