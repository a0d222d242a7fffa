#pragma once
// The screen of mode 03h: 80 x 25 cells of character and attribute at B800:0000 and the cursor;
// the BIOS teletype that DOS prints through; and the picture a VGA scans out of it.
#include <array>
#include <cstdint>
#include <string_view>

namespace machine {

struct TextScreen {
    static constexpr int COLUMNS = 80, ROWS = 25;
    static constexpr int CELL_WIDTH = 9, CELL_HEIGHT = 16;
    static constexpr int WIDTH = COLUMNS * CELL_WIDTH, HEIGHT = ROWS * CELL_HEIGHT;  // 720 x 400
    static constexpr std::uint8_t BLANK_ATTRIBUTE = 0x07;  // light grey on black
    static constexpr int BLINK_REFRESHES = 16;  // the cursor is shown this long, then hidden as long

    // Cell (row, column) is byte 2 * (COLUMNS * row + column), its character, and the byte after
    // it, its attribute: foreground in bits 0-3, background in bits 4-6.
    std::array<std::uint8_t, 2 * COLUMNS * ROWS> cells{};
    int cursor_row = 0, cursor_column = 0;

    TextScreen() { clear(); }

    // As setting mode 03h leaves it: blanks of 07h everywhere, the cursor at the top left.
    void clear();
    std::uint8_t character(int row, int column) const { return cells[2 * (COLUMNS * row + column)]; }
    std::uint8_t attribute(int row, int column) const { return cells[2 * (COLUMNS * row + column) + 1]; }
    void put(int row, int column, std::uint8_t character, std::uint8_t attribute);

    // The BIOS teletype: a character with attribute 07h at the cursor, which moves on and wraps
    // after column 79; CR, LF, backspace and bell (silent here) as the BIOS takes them, a tab as
    // DOS expands it. Below the last row the screen scrolls up by one.
    void teletype(std::uint8_t c);
    void print(std::string_view text);

    // Draws the screen as refresh `refresh` shows it: WIDTH x HEIGHT bytes, each a text colour
    // 0..15 (the default palette's first sixteen entries). Cells are 9 pixels wide: the ninth is
    // background, except that characters C0h..DFh repeat their eighth. The cursor underlines its
    // cell on scan lines 13 and 14 in the cell's foreground colour, blinking by the refresh
    // number. Attribute bit 7 is taken as neither blink nor bright background: it is ignored.
    void draw(std::uint8_t* out, std::uint64_t refresh) const;
    static bool cursor_shown(std::uint64_t refresh) { return (refresh / BLINK_REFRESHES) % 2 == 0; }

private:
    void line_feed();
};

}  // namespace machine
