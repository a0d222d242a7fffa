#pragma once
// 44,100 Hz 16-bit stereo WAV files, written as the audio arrives.
#include <cstdint>
#include <cstdio>
#include <string>

#include "machine/machine.h"

namespace host {

class WavWriter final : public machine::AudioSink {
public:
    ~WavWriter() override;
    bool open(const std::string& path);
    // Frames before `from` and from `to` on are dropped (frame numbers since power-on).
    void set_span(std::uint64_t from_frame, std::uint64_t to_frame) { from_ = from_frame; to_ = to_frame; }
    void audio(const std::int16_t* interleaved_stereo, std::size_t frames) override;
    // Patches the header sizes so the file is complete up to here.
    bool finish();
    std::uint64_t frames_written() const { return written_; }

private:
    std::FILE* file_ = nullptr;
    std::uint64_t position_ = 0;   // frames seen
    std::uint64_t written_ = 0;
    std::uint64_t from_ = 0;
    std::uint64_t to_ = ~std::uint64_t{0};
};

}  // namespace host
