// The parts of indexed PNGs that need no library: palettes, scaling, names, and whole files
// made in memory (the browser's host has no libpng).
#include <algorithm>
#include <cstdio>
#include <string>

#include "host/png.h"
#include "machine/vga.h"

namespace host {

// Masks each level to six bits, then adds 31, half the divisor, so the division rounds to nearest:
// 32 gives (8160 + 31) / 63 = 130.
std::array<std::uint8_t, 768> dac_to_rgb8(const std::array<std::uint8_t, 768>& dac) {
    std::array<std::uint8_t, 768> rgb{};
    for (int i = 0; i < 768; ++i) rgb[i] = static_cast<std::uint8_t>(((dac[i] & 63) * 255 + 31) / 63);
    return rgb;
}

// Each output pixel divides its coordinates by the factors to find its source, so both must be at
// least 1: with fx 5, columns 5 to 9 read source column 1.
IndexedImage scale_image(const IndexedImage& image, int fx, int fy) {
    IndexedImage out;
    out.width = image.width * fx;
    out.height = image.height * fy;
    out.palette = image.palette;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[static_cast<std::size_t>(y) * out.width + x] =
                image.pixels[static_cast<std::size_t>(y / fy) * image.width + x / fx];
    return out;
}

IndexedImage enlarge_image(const IndexedImage& image, int width, int height) {
    IndexedImage out;
    out.width = width;
    out.height = height;
    out.palette = image.palette;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    // Multiplying before dividing keeps the fraction to the end: from 320 to 1600 wide, column 7
    // reads 7 * 320 / 1600 = 1. For whole factors this picks the same pixels as scale_image.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.pixels[static_cast<std::size_t>(y) * width + x] =
                image.pixels[static_cast<std::size_t>(y * image.height / height) * image.width + x * image.width / width];
    return out;
}

IndexedImage text_image(const machine::TextScreen& text, std::uint64_t refresh) {
    IndexedImage image;
    image.width = machine::TextScreen::WIDTH;
    image.height = machine::TextScreen::HEIGHT;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    text.draw(image.pixels.data(), refresh);
    image.palette = dac_to_rgb8(machine::Vga::default_palette());
    return image;
}

IndexedImage screen_image(const std::uint8_t* vram, const std::array<std::uint8_t, 768>& dac) {
    IndexedImage image;
    image.width = 320;
    image.height = 200;
    // Copies 320 * 200 bytes, so vram must hold at least 64000; later drawing there does not
    // change the image.
    image.pixels.assign(vram, vram + 64000);
    image.palette = dac_to_rgb8(dac);
    return image;
}

std::string screenshot_name(double show_seconds, bool enlarged, int n) {
    char name[80];
    // Width 8 counts the point and decimals: 12.345 as enlarged pair 2 gives
    // fixedpoint-0012.345s-2-1600x1200.png. The temporary string behind c_str() lives until
    // snprintf has returned.
    std::snprintf(name, sizeof name, "fixedpoint-%08.3fs%s%s.png", show_seconds < 0 ? 0.0 : show_seconds,
                  n > 1 ? ("-" + std::to_string(n)).c_str() : "", enlarged ? "-1600x1200" : "");
    return name;
}

namespace {

// Table-driven CRC-32 as PNG uses it. Inverting on entry and exit lets a result be passed back as
// crc to continue over more bytes. The table is built once, on the first call.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone while the CRC covers type and data, hence start is taken after
// the length is out. Empty data, as for IEND, still makes a 12-byte chunk.
void chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32(out.data() + start, out.size() - start));
}

}  // namespace

std::vector<std::uint8_t> encode_png(const IndexedImage& image, int aspect_x, int aspect_y) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> data;
    put32(data, static_cast<std::uint32_t>(image.width));
    put32(data, static_cast<std::uint32_t>(image.height));
    data.insert(data.end(), {8, 3, 0, 0, 0});  // 8-bit palette indices, no interlace
    chunk(out, "IHDR", data);
    chunk(out, "PLTE", std::vector<std::uint8_t>(image.palette.begin(), image.palette.end()));
    if (aspect_x > 0 && aspect_y > 0) {
        data.clear();
        put32(data, static_cast<std::uint32_t>(aspect_y));  // pixels per unit: the inverse
        put32(data, static_cast<std::uint32_t>(aspect_x));
        data.push_back(0);  // unit unknown: an aspect only
        chunk(out, "pHYs", data);
    }
    // Rows with filter 0, in a zlib stream of stored deflate blocks.
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(image.width + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);
        const auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width;
        raw.insert(raw.end(), row, row + image.width);
    }
    data = {0x78, 0x01};
    std::size_t done = 0;
    // A stored block's length has 16 bits, so it holds at most 65535 bytes: a 720x400 image makes
    // 721 * 400 = 288400 raw bytes, four full blocks and one of 26260. The body runs once even
    // without rows, since the stream needs a block marked last.
    do {
        const std::size_t n = std::min<std::size_t>(raw.size() - done, 65535);
        const bool last = done + n == raw.size();
        data.push_back(last ? 1 : 0);
        // The length goes low byte first, unlike the big-endian numbers of put32, and its
        // complement follows for the decoder to check.
        data.insert(data.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                 static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
        data.insert(data.end(), raw.begin() + static_cast<std::ptrdiff_t>(done), raw.begin() + static_cast<std::ptrdiff_t>(done + n));
        done += n;
    } while (done < raw.size());
    // Adler-32 over the raw rows, without the block headers. Each step updates a before b, which
    // sums the new a; the modulus keeps both within 16 bits, so they pack into one 32-bit value.
    std::uint32_t a = 1, b = 0;
    for (const std::uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    put32(data, (b << 16) | a);
    chunk(out, "IDAT", data);
    chunk(out, "IEND", {});
    return out;
}

}  // namespace host
