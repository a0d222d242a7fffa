/*
 * Streams stereo samples to disk behind a 44-byte header that is written twice: with a zero length
 * on opening, then with the real one in finish. Blocks arriving in between are clipped to the
 * chosen span. The destructor also calls finish.
 */
#include "host/wav.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

void put16(unsigned char* p, std::uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void header(unsigned char* h, std::uint64_t frames) {
    // Four bytes per frame, capped so that 36 + data cannot wrap past 32 bits.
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

WavWriter::~WavWriter() { finish(); }

bool WavWriter::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    unsigned char h[44];
    header(h, 0);
    return std::fwrite(h, 1, 44, file_) == 44;
}

void WavWriter::audio(const std::int16_t* samples, std::size_t frames) {
    if (!file_) return;
    const std::uint64_t begin = position_, end = position_ + frames;
    // Advances for dropped frames too. With from_ = 1000, a 300-frame block at 900 gives lo = 1000
    // and copying starts at samples[200].
    position_ = end;
    const std::uint64_t lo = std::max(begin, from_), hi = std::min(end, to_);
    if (lo >= hi) return;
    unsigned char buf[4 * 512];
    for (std::uint64_t f = lo; f < hi;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(512, hi - f));
        for (std::size_t i = 0; i < 2 * n; ++i)
            put16(buf + 2 * i, static_cast<std::uint16_t>(samples[2 * (f - begin) + i]));
        std::fwrite(buf, 4, n, file_);
        f += n;
        written_ += n;
    }
}

bool WavWriter::finish() {
    // Never opened or already finished counts as success, so a repeated call is harmless.
    if (!file_) return true;
    unsigned char h[44];
    header(h, written_);
    bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, 44, file_) == 44;
    // fclose comes first in the expression so it runs even after a failed header write.
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    return ok;
}

}  // namespace host
