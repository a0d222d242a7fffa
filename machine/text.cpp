/*
 * Keeps a text screen as character and attribute bytes and turns it into pixels. Text goes in
 * through print, which hands each byte to teletype; that writes through put at the cursor and
 * calls line_feed to go down or scroll. draw only reads the cells and cursor, so the same contents
 * and refresh number give the same picture.
 */
#include "machine/text.h"

#include <algorithm>

#include "assets/font.h"

namespace machine {

void TextScreen::clear() {
    for (int i = 0; i < COLUMNS * ROWS; ++i) {
        cells[2 * i] = ' ';
        cells[2 * i + 1] = BLANK_ATTRIBUTE;
    }
    cursor_row = 0;
    cursor_column = 0;
}

void TextScreen::put(int row, int column, std::uint8_t character, std::uint8_t attribute) {
    cells[2 * (COLUMNS * row + column)] = character;
    cells[2 * (COLUMNS * row + column) + 1] = attribute;
}

void TextScreen::line_feed() {
    if (cursor_row + 1 < ROWS) {
        ++cursor_row;
        return;
    }
    // The ranges overlap, which a forward copy allows because the destination starts first. The
    // cursor stays on the last row, now blank.
    std::copy(cells.begin() + 2 * COLUMNS, cells.end(), cells.begin());
    for (int column = 0; column < COLUMNS; ++column) put(ROWS - 1, column, ' ', BLANK_ATTRIBUTE);
}

void TextScreen::teletype(std::uint8_t c) {
    switch (c) {
        case '\r': cursor_column = 0; return;
        case '\n': line_feed(); return;
        case '\b':
            if (cursor_column > 0) --cursor_column;
            return;
        case '\a': return;
        case '\t':
            // At least one space is printed: from column 5 three, from column 8 eight. From 79 the
            // wrap to column 0 ends the loop.
            do teletype(' ');
            while (cursor_column % 8 != 0);
            return;
        default: break;
    }
    put(cursor_row, cursor_column, c, BLANK_ATTRIBUTE);
    // Wrapping at once keeps the column within 0..79, so a character in the bottom right cell
    // scrolls the screen immediately.
    if (++cursor_column == COLUMNS) {
        cursor_column = 0;
        line_feed();
    }
}

void TextScreen::print(std::string_view text) {
    for (char c : text) teletype(static_cast<std::uint8_t>(c));
}

void TextScreen::draw(std::uint8_t* out, std::uint64_t refresh) const {
    static_assert(sizeof(assets::font) == 256 * CELL_HEIGHT);
    const bool cursor = cursor_shown(refresh);
    for (int row = 0; row < ROWS; ++row)
        for (int column = 0; column < COLUMNS; ++column) {
            const std::uint8_t c = character(row, column), a = attribute(row, column);
            const std::uint8_t fg = a & 0x0F, bg = (a >> 4) & 0x07;
            const bool line_drawing = c >= 0xC0 && c <= 0xDF;
            const bool underline = cursor && row == cursor_row && column == cursor_column;
            for (int y = 0; y < CELL_HEIGHT; ++y) {
                const std::uint8_t bits = underline && (y == 13 || y == 14) ? 0xFF : assets::font[CELL_HEIGHT * c + y];
                std::uint8_t* p = out + (row * CELL_HEIGHT + y) * WIDTH + column * CELL_WIDTH;
                for (int x = 0; x < 8; ++x) p[x] = (bits & (0x80 >> x)) ? fg : bg;
                // Bit 0 is the eighth pixel; the cursor extends it too, so its line spans all
                // nine.
                p[8] = (bits & 1) && (line_drawing || underline) ? fg : bg;
            }
        }
}

}  // namespace machine
