/*
 * Turns an indexed picture into the Y, U and V planes of a frame of the output size. The
 * constructor works out the nearest-neighbour maps for both picture sizes once; convert then picks
 * one set, turns the palette into three 256-entry tables and does the rest by lookup. convert
 * changes no member, so threads can share one scaler if each writes to planes of its own.
 */
#include "host/record/video_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "machine/text.h"

namespace host {

namespace {

// BT.709, limited range: what players assume for pictures of this size, and tagged as such.
struct Yuv {
    std::uint8_t y, u, v;
};

// Dividing by 1.8556 and 1.5748 brings the colour differences to -0.5 to 0.5, so chroma spans 16
// to 240. White gives 235, 128, 128; pure red gives 63, 102, 240.
Yuv yuv_of(int r8, int g8, int b8) {
    const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    auto clamp8 = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return {clamp8(16.0 + 219.0 * y), clamp8(128.0 + 224.0 * (b - y) / 1.8556),
            clamp8(128.0 + 224.0 * (r - y) / 1.5748)};
}

}  // namespace

// maps_of reads w_ and h_, so the class must go on declaring them before screen_ and text_.
Scaler::Scaler(int width, int height)
    : w_(width), h_(height), screen_(maps_of(320, 200)),
      text_(maps_of(machine::TextScreen::WIDTH, machine::TextScreen::HEIGHT)) {}

Scaler::Maps Scaler::maps_of(int width, int height) const {
    Maps m;
    m.width = width;
    m.height = height;
    m.luma_col.resize(w_);
    // Rounding down keeps the index below width: at 1600 from 320, columns 0 to 4 read 0 and
    // column 1599 reads 319.
    for (int x = 0; x < w_; ++x) m.luma_col[x] = x * width / w_;
    m.luma_row.resize(h_);
    for (int y = 0; y < h_; ++y) m.luma_row[y] = y * height / h_;
    m.chroma_col0.resize(w_ / 2);
    m.chroma_col1.resize(w_ / 2);
    for (int x = 0; x < w_ / 2; ++x) {
        m.chroma_col0[x] = m.luma_col[2 * x];
        m.chroma_col1[x] = m.luma_col[2 * x + 1];
    }
    m.chroma_row0.resize(h_ / 2);
    m.chroma_row1.resize(h_ / 2);
    for (int y = 0; y < h_ / 2; ++y) {
        m.chroma_row0[y] = m.luma_row[2 * y];
        m.chroma_row1[y] = m.luma_row[2 * y + 1];
    }
    return m;
}

// Any size but the text screen's gets the 320x200 maps, so such a picture must hold at least
// 64,000 pixels.
const Scaler::Maps& Scaler::maps_for(const VideoPicture& p) const {
    return p.width == text_.width && p.height == text_.height ? text_ : screen_;
}

// Each chroma sample averages the four picture pixels under it.
void Scaler::convert(const VideoPicture& p, std::uint8_t* const planes[3], const int linesizes[3]) const {
    const Maps& m = maps_for(p);
    std::array<std::uint8_t, 256> ly, lu, lv;
    for (int i = 0; i < 256; ++i) {
        // Scales 6 bits to 8, rounded: 63 becomes 255 and 32 becomes 130.
        auto c = [&](int k) { return ((p.dac[3 * i + k] & 63) * 255 + 31) / 63; };
        const Yuv v = yuv_of(c(0), c(1), c(2));
        ly[i] = v.y;
        lu[i] = v.u;
        lv[i] = v.v;
    }
    // Output rows that come from the same picture row are copies of the first.
    for (int y = 0; y < h_; ++y) {
        std::uint8_t* out = planes[0] + static_cast<std::ptrdiff_t>(y) * linesizes[0];
        if (y > 0 && m.luma_row[y] == m.luma_row[y - 1]) {
            std::memcpy(out, out - linesizes[0], static_cast<std::size_t>(w_));
            continue;
        }
        const std::uint8_t* src = p.pixels.data() + m.luma_row[y] * m.width;
        for (int x = 0; x < w_; ++x) out[x] = ly[src[m.luma_col[x]]];
    }
    for (int y = 0; y < h_ / 2; ++y) {
        std::uint8_t* ou = planes[1] + static_cast<std::ptrdiff_t>(y) * linesizes[1];
        std::uint8_t* ov = planes[2] + static_cast<std::ptrdiff_t>(y) * linesizes[2];
        // Both source rows must match, as a chroma row can straddle two picture rows.
        if (y > 0 && m.chroma_row0[y] == m.chroma_row0[y - 1] && m.chroma_row1[y] == m.chroma_row1[y - 1]) {
            std::memcpy(ou, ou - linesizes[1], static_cast<std::size_t>(w_ / 2));
            std::memcpy(ov, ov - linesizes[2], static_cast<std::size_t>(w_ / 2));
            continue;
        }
        const std::uint8_t* a = p.pixels.data() + m.chroma_row0[y] * m.width;
        const std::uint8_t* b = p.pixels.data() + m.chroma_row1[y] * m.width;
        for (int x = 0; x < w_ / 2; ++x) {
            const int c0 = m.chroma_col0[x], c1 = m.chroma_col1[x];
            ou[x] = static_cast<std::uint8_t>((lu[a[c0]] + lu[a[c1]] + lu[b[c0]] + lu[b[c1]] + 2) >> 2);
            ov[x] = static_cast<std::uint8_t>((lv[a[c0]] + lv[a[c1]] + lv[b[c0]] + lv[b[c1]] + 2) >> 2);
        }
    }
}

}  // namespace host
