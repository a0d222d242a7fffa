#pragma once
// Pictures to the video's size and pixel format: an indexed picture enlarged with
// nearest-neighbour to the whole frame and turned through its palette into BT.709 4:2:0.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace host {

// One displayed picture, shared by every frame that shows it: the Screen of mode 13h, or the
// text screen as the VGA draws it.
struct VideoPicture {
    int width = 320, height = 200;
    std::vector<std::uint8_t> pixels;     // width x height palette indices
    std::array<std::uint8_t, 768> dac{};  // 6-bit levels
};
using VideoPicturePtr = std::shared_ptr<const VideoPicture>;

class Scaler {
public:
    // Output of width x height, both even.
    Scaler(int width, int height);
    // Writes `p` into the three planes of a 4:2:0 picture of the scaler's size.
    void convert(const VideoPicture& p, std::uint8_t* const planes[3], const int linesizes[3]) const;

private:
    // Nearest-neighbour maps from output columns and rows to the picture's, for one picture size.
    struct Maps {
        int width = 0, height = 0;
        std::vector<int> luma_col, chroma_col0, chroma_col1, luma_row, chroma_row0, chroma_row1;
    };
    Maps maps_of(int width, int height) const;
    const Maps& maps_for(const VideoPicture& p) const;

    int w_, h_;
    Maps screen_, text_;
};

}  // namespace host
