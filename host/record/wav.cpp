/*
 * Writes 16-bit stereo PCM through a 64 KB buffer. open queues a header for no frames, audio clips
 * each block to the span and appends it, and finish flushes, then writes the header again with the
 * real count. commit comes last, since it neither flushes nor mends the header. The first error
 * sticks and stops further writing.
 */
#include "host/record/wav.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

constexpr std::size_t BUFFER_BYTES = 1 << 16;

void put16(unsigned char* p, std::uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void header(unsigned char* h, std::uint64_t frames) {
    // Sizes are 32-bit, so the data size stops at a cap that leaves room for the 36 header bytes
    // counted with it. One second, 44,100 frames, gives 176,400 here and 176,436 in the RIFF
    // field.
    const std::uint32_t data = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames * 4, 0xFFFFFFF0u - 36));
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 2);
    put32(h + 24, machine::AUDIO_HZ);
    put32(h + 28, machine::AUDIO_HZ * 4);
    put16(h + 32, 4);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
}

}  // namespace

std::string WavWriter::open(const std::string& path) {
    if (std::string e = file_.create(path); !e.empty()) return e;
    buffer_.reserve(BUFFER_BYTES);
    buffer_.resize(44);
    header(buffer_.data(), 0);
    return {};
}

void WavWriter::flush() {
    if (buffer_.empty() || !error_.empty()) return;
    error_ = file_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void WavWriter::audio(const std::int16_t* samples, std::size_t frames) {
    if (!file_.active() || !error_.empty()) return;
    const std::uint64_t begin = position_, end = position_ + frames;
    // Dropped frames count too, which keeps the position in step with the span's frame numbers.
    position_ = end;
    // With a span of 100 to 200, a block of 64 frames at 64 keeps 100 to 127, read from its index
    // 36 on.
    const std::uint64_t lo = std::max(begin, from_), hi = std::min(end, to_);
    for (std::uint64_t f = lo; f < hi; ++f) {
        if (buffer_.size() + 4 > BUFFER_BYTES) {
            flush();
            if (!error_.empty()) return;
        }
        unsigned char frame[4];
        put16(frame, static_cast<std::uint16_t>(samples[2 * (f - begin)]));
        put16(frame + 2, static_cast<std::uint16_t>(samples[2 * (f - begin) + 1]));
        buffer_.insert(buffer_.end(), frame, frame + 4);
        ++written_;
    }
}

std::string WavWriter::finish() {
    if (!file_.active()) return error_;
    flush();
    if (error_.empty()) {
        unsigned char h[44];
        header(h, written_);
        error_ = file_.write_at(h, sizeof h, 0);
    }
    // Some filesystems (NFS) report a full disk only when the file is closed.
    if (error_.empty()) error_ = file_.close();
    // A file that failed at any step is removed, so commit cannot put it in place.
    if (!error_.empty()) file_.discard();
    return error_;
}

std::string WavWriter::commit(bool replace) {
    if (!error_.empty() || !file_.active()) return error_.empty() ? "nothing to write" : error_;
    error_ = file_.commit(replace);
    return error_;
}

}  // namespace host
