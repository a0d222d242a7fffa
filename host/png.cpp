/*
 * Turns indexed images into PNG files and back through libpng, and saves screenshots as pairs of
 * files. Writing has two stages: the whole PNG is compressed into a byte vector, then handed to
 * write_file_atomically, so a failed compression leaves the disk untouched. Reading goes straight
 * from the file into the caller's image. libpng reports errors by longjmp, so writer and reader
 * each set a landing point before using their structs and free them there. Screenshots try
 * numbered names until a pair is free.
 */
#include "host/png.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <new>

#include "host/part_file.h"

namespace host {

std::vector<std::uint8_t> compress_png(const IndexedImage& image, int aspect_x, int aspect_y) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // An error in a later libpng call lands here again with setjmp nonzero, so one branch serves
    // failed creation and failed writing; the destroy call accepts null pointers.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        // libpng fails only for want of memory here.
        png_destroy_write_struct(&png, &info);
        throw std::bad_alloc();
    }
    // The vector travels through libpng's io pointer, since a capturing lambda cannot become a C
    // function pointer. The empty flush callback is needed: given null, libpng would flush a stdio
    // FILE instead.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        [](png_structp) {});
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = {image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2]};
    png_set_PLTE(png, info, colours, 256);
    if (aspect_x > 0 && aspect_y > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(aspect_y), static_cast<png_uint_32>(aspect_x),
                     PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
    // One byte per pixel, so pixels must hold width * height of them; row 2 of a 320-wide image
    // starts at byte 640.
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.pixels.data() + static_cast<std::size_t>(y) * image.width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string write_png(const std::string& path, const IndexedImage& image, int aspect_x, int aspect_y, bool replace,
                      bool* target_exists) {
    const std::vector<std::uint8_t> data = compress_png(image, aspect_x, aspect_y);
    return write_file_atomically(path, data.data(), data.size(), replace, target_exists);
}

bool read_png(const std::string& path, IndexedImage& image, int* aspect_x, int* aspect_y) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A damaged or truncated file jumps back here from the read that hit it, so false can come
    // after image and the aspects were partly overwritten.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const bool indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && png_get_bit_depth(png, info) == 8;
    if (!indexed) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    if (aspect_x && aspect_y) {
        png_uint_32 rx = 0, ry = 0;
        int unit = 0;
        // The axes swap back on reading: a stored 6 by 5 returns as aspect 5:6.
        if (png_get_pHYs(png, info, &rx, &ry, &unit) != 0) {
            *aspect_x = static_cast<int>(ry);
            *aspect_y = static_cast<int>(rx);
        } else {
            *aspect_x = *aspect_y = 0;
        }
    }
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    png_colorp colours = nullptr;
    int n = 0;
    png_get_PLTE(png, info, &colours, &n);
    // A file may hold fewer than 256 colours; clearing first leaves the missing entries black
    // instead of keeping the caller's old ones.
    image.palette.fill(0);
    for (int i = 0; i < n && i < 256; ++i) {
        image.palette[3 * i] = colours[i].red;
        image.palette[3 * i + 1] = colours[i].green;
        image.palette[3 * i + 2] = colours[i].blue;
    }
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
    for (int y = 0; y < image.height; ++y)
        png_read_row(png, image.pixels.data() + static_cast<std::size_t>(y) * image.width, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

std::vector<std::string> write_screenshots(const std::string& dir, const std::uint8_t* vram,
                                           const std::array<std::uint8_t, 768>& dac, double show_seconds,
                                           std::string& error) {
    return write_screenshots(dir, screen_image(vram, dac), 5, 6, show_seconds, error);
}

std::vector<std::string> write_screenshots(const std::string& dir, const IndexedImage& raw, int aspect_x,
                                           int aspect_y, double show_seconds, std::string& error) {
    const IndexedImage large_image = enlarge_image(raw, 1600, 1200);
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    for (int n = 1; n <= 100; ++n) {
        const std::string small = prefix + screenshot_name(show_seconds, false, n);
        const std::string large = prefix + screenshot_name(show_seconds, true, n);
        bool taken = false;
        error = write_png(small, raw, aspect_x, aspect_y, false, &taken);
        // Tested before the error, because a taken name means trying the next n, while another
        // failure ends the attempt.
        if (taken) continue;
        if (!error.empty()) return {};
        error = write_png(large, large_image, 0, 0, false, &taken);
        if (!error.empty()) {
            // The small file is already in place, so it is removed before retrying or giving up:
            // both files of a pair share one n.
            std::remove(small.c_str());
            if (taken) continue;
            return {};
        }
        return {small, large};
    }
    error = "cannot write " + prefix + screenshot_name(show_seconds, false) + ": a hundred pairs of that moment exist";
    return {};
}

}  // namespace host
