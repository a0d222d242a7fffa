#pragma once
// A directory of indexed PNGs, frame_NNNNNN.png, one per displayed refresh of mode 13h within a
// span, compressed on all cores while the show runs on. They are written into a temporary
// directory inside the target and move into it together once all are on disk.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/part_file.h"
#include "machine/machine.h"

namespace host {

class PngFrames final : public machine::FrameSink {
public:
    // Frames whose retrace begins in [from, to). threads 0: one per usable core.
    PngFrames(std::string dir, machine::Time from, machine::Time to, int threads = 0);
    ~PngFrames() override;
    PngFrames(const PngFrames&) = delete;
    PngFrames& operator=(const PngFrames&) = delete;

    // Makes the directory if it is missing, and the temporary one in it. Returns "" or the reason.
    std::string open();
    void frame(const machine::Machine& m, std::uint64_t refresh) override;
    // The first write error, or "": the recording stops at once on one.
    std::string error() const;
    // Waits until every frame is on disk. Returns "" or the first error.
    std::string finish();
    // After finish(): moves the frames into the directory. With `replace` every old
    // frame_*.png there goes; without it, an old frame of the same name stops it. On failure the
    // directory is as it was. Returns "" or the reason. Hold signals around it.
    std::string commit(bool replace);
    // Removes the frames this recording wrote, and the directory if it made it and it is empty.
    void abandon();
    std::uint64_t written() const;
    std::uint64_t refreshes() const { return refreshes_; }  // refreshes in the span, any mode
    std::uint64_t taken() const { return taken_; }          // of those, the pictures of mode 13h
    // The temporary directory, while it exists.
    const std::string& temp_path() const { return temp_path_; }

    // "frame_000123.png"
    static std::string name(std::uint64_t refresh);
    // Whether a file name is one of those.
    static bool is_frame_name(const std::string& name);

private:
    struct Job {
        std::uint64_t refresh = 0;
        std::vector<std::uint8_t> vram;
        std::array<std::uint8_t, 768> dac{};
    };
    void work();

    std::string dir_;
    machine::Time from_, to_;
    PartDir stage_;
    std::string temp_path_;
    std::uint64_t refreshes_ = 0, taken_ = 0;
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
