#pragma once
// 44,100 Hz 16-bit stereo WAV files, written as the audio arrives under a temporary name and
// renamed into place once the header is complete.
#include <cstdint>
#include <string>
#include <vector>

#include "host/part_file.h"
#include "machine/machine.h"

namespace host {

class WavWriter final : public machine::AudioSink {
public:
    // Returns "" or the reason.
    std::string open(const std::string& path);
    // Frames before `from` and from `to` on are dropped (frame numbers since power-on).
    void set_span(std::uint64_t from_frame, std::uint64_t to_frame) { from_ = from_frame; to_ = to_frame; }
    void audio(const std::int16_t* interleaved_stereo, std::size_t frames) override;
    // The first write error, or "": the recording stops at once on one.
    const std::string& error() const { return error_; }
    // Completes the file under its temporary name. Returns "" or the reason.
    std::string finish();
    // Puts the finished file in place (over an existing one only with `replace`). Returns "" or
    // the reason; on failure nothing new is left at the path.
    std::string commit(bool replace);
    // Removes what was written.
    void abandon() { file_.discard(); }
    std::uint64_t frames_written() const { return written_; }

private:
    void flush();

    PartFile file_;
    std::vector<unsigned char> buffer_;
    std::string error_;
    std::uint64_t position_ = 0;   // frames seen
    std::uint64_t written_ = 0;
    std::uint64_t from_ = 0;
    std::uint64_t to_ = ~std::uint64_t{0};
};

}  // namespace host
