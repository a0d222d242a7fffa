// Mode 03h's text screen: the teletype's rules, the print service, its picture, and the credits at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/font.h"
#include "host/headless.h"
#include "machine/machine.h"
#include "platform/pc.h"

namespace {

using machine::TextScreen;
constexpr int W = TextScreen::WIDTH;

struct Cell {
    int row, column;
    char character;
    std::uint8_t attribute;
};

// One run of the teletype: the cursor is put at the start position, text is printed, and the
// cursor and the listed cells are compared. Cells not listed are not checked.
struct TeletypeCase {
    const char* name;
    int start_row, start_column;
    std::string text;
    int row, column;          // the cursor after it
    std::vector<Cell> cells;  // cells it must leave so
};

// Every row starts as its own letter on blue, so that what moved and what was written shows.
TextScreen marked_screen() {
    // Row r holds the letter 'a' + r, so row 3 is all 'd' and row 24 all 'y'. Attribute 1Eh
    // differs from the 07h that printing gives, so a cell's attribute tells whether it was written
    // or merely moved by a scroll.
    TextScreen t;
    for (int r = 0; r < TextScreen::ROWS; ++r)
        for (int c = 0; c < TextScreen::COLUMNS; ++c) t.put(r, c, static_cast<std::uint8_t>('a' + r), 0x1E);
    return t;
}

TEST(TextScreen, TeletypeMovesTheCursorWrapsAndScrolls) {
    // In the backspace case 'a' and 'b' leave the cursor at column 2; the third backspace stays at
    // column 0, and 'c' replaces 'a' while 'b' survives, as backspace erases nothing. In the last
    // case the 80th '=' already wraps to row 1, so CR LF goes on to row 2 and row 1 keeps its old
    // cells.
    const TeletypeCase cases[] = {
        {"printable", 3, 10, "Hi", 3, 12, {{3, 10, 'H', 0x07}, {3, 11, 'i', 0x07}, {3, 12, 'd', 0x1E}}},
        {"carriage return", 3, 10, "Hi\r", 3, 0, {{3, 11, 'i', 0x07}, {3, 0, 'd', 0x1E}}},
        {"line feed keeps the column", 3, 10, "H\n", 4, 11, {{3, 10, 'H', 0x07}, {4, 11, 'e', 0x1E}}},
        {"CR LF", 3, 10, "H\r\n", 4, 0, {{4, 0, 'e', 0x1E}}},
        {"backspace", 3, 0, "ab\b\b\bc", 3, 1, {{3, 0, 'c', 0x07}, {3, 1, 'b', 0x07}}},
        {"bell writes nothing", 3, 5, "\a", 3, 5, {{3, 5, 'd', 0x1E}}},
        {"tab to the next eighth column", 3, 2, "x\ty", 3, 9, {{3, 3, ' ', 0x07}, {3, 7, ' ', 0x07}, {3, 8, 'y', 0x07}}},
        {"column 80 wraps", 3, 78, "xyz", 4, 1, {{3, 78, 'x', 0x07}, {3, 79, 'y', 0x07}, {4, 0, 'z', 0x07}}},
        {"line feed on the last row scrolls", 24, 5, "\n", 24, 5,
         {{0, 0, 'b', 0x1E}, {23, 79, 'y', 0x1E}, {24, 0, ' ', 0x07}, {24, 79, ' ', 0x07}}},
        {"wrap on the last row scrolls", 24, 79, "Z!", 24, 1,
         {{22, 0, 'x', 0x1E}, {23, 79, 'Z', 0x07}, {23, 0, 'y', 0x1E}, {24, 0, '!', 0x07}, {24, 1, ' ', 0x07}}},
        {"a full row then CR LF leaves a blank row", 0, 0, std::string(80, '=') + "\r\n", 2, 0,
         {{0, 79, '=', 0x07}, {1, 0, 'b', 0x1E}}},
    };
    for (const TeletypeCase& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh screen for each case, since a scroll or a written cell would spoil the letters
        // the next case expects.
        TextScreen t = marked_screen();
        t.cursor_row = k.start_row;
        t.cursor_column = k.start_column;
        t.print(k.text);
        EXPECT_EQ(t.cursor_row, k.row);
        EXPECT_EQ(t.cursor_column, k.column);
        for (const Cell& c : k.cells) {
            EXPECT_EQ(t.character(c.row, c.column), static_cast<std::uint8_t>(c.character)) << c.row << "," << c.column;
            EXPECT_EQ(t.attribute(c.row, c.column), c.attribute) << c.row << "," << c.column;
        }
    }
}

TEST(TextScreen, ModeSetClearsAndThePrintServiceWritesThereAndToTheConsole) {
    machine::Machine m;
    // The platform calls below take no machine, so they need this one bound first.
    platform::bind(&m);
    std::string console;
    m.console = [&console](std::string_view s) { console.append(s); };
    platform::set_video_mode(platform::MODE_13H);
    // Leaves a character, a colour and a cursor row behind, so that the checks after the second
    // mode set would notice if it did not clear them.
    m.vga.text.put(7, 7, 'x', 0x4F);
    m.vga.text.cursor_row = 9;
    platform::set_video_mode(platform::MODE_03H);
    for (int r = 0; r < TextScreen::ROWS; ++r)
        for (int c = 0; c < TextScreen::COLUMNS; ++c) {
            ASSERT_EQ(m.vga.text.character(r, c), ' ');
            ASSERT_EQ(m.vga.text.attribute(r, c), 0x07);
        }
    EXPECT_EQ(m.vga.text.cursor_row, 0);
    EXPECT_EQ(m.vga.text.cursor_column, 0);
    // The '$' ends the text and is not printed itself. "ok" goes on row 0, CR LF moves to row 1,
    // and "then" fills columns 0 to 3, leaving the cursor at column 4.
    platform::print_text("ok\r\nthen$not this");
    // m is local to this test, so the platform must not go on pointing at it. The checks below
    // read m directly.
    platform::bind(nullptr);
    EXPECT_EQ(console, "ok\r\nthen");
    EXPECT_EQ(m.vga.text.character(0, 1), 'k');
    EXPECT_EQ(m.vga.text.character(1, 3), 'n');
    EXPECT_EQ(m.vga.text.character(1, 4), ' ');
    EXPECT_EQ(m.vga.text.cursor_row, 1);
    EXPECT_EQ(m.vga.text.cursor_column, 4);
}

// The font has 16 bytes per character, one for each pixel row, with bit 7 leftmost. Row 2 of 'A'
// (65) is byte 16 * 65 + 2 = 1042. x must be 0 to 7; the ninth column is not in the font.
bool glyph_bit(std::uint8_t c, int x, int y) { return (assets::font[16 * c + y] >> (7 - x)) & 1; }

TEST(TextScreen, DrawsCellsNinePixelsWideInTheAttributesColours) {
    TextScreen t;
    t.put(2, 3, 'A', 0x4E);     // yellow on red
    t.put(2, 4, 0xC4, 0x07);    // a line: its ninth column repeats the eighth
    t.put(2, 5, 0xB2, 0x07);    // a shade, not C0h..DFh: the ninth column is background
    t.put(2, 6, 'A', 0xCE);     // bit 7 ignored: red background, no blinking
    std::vector<std::uint8_t> a(W * TextScreen::HEIGHT), b(a.size());
    // Keeps the cursor off row 2, where the cells under test are.
    t.cursor_row = 24;
    t.draw(a.data(), 16);       // cursor hidden
    // Colour of pixel (x, y) within a cell, where x runs to 8 and y to 15. Cell (2, 3) starts at
    // pixel row 32, pixel column 27.
    auto px = [&](int row, int column, int x, int y) { return a[(16 * row + y) * W + 9 * column + x]; };
    int ink = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(px(2, 3, x, y), glyph_bit('A', x, y) ? 14 : 4) << x << "," << y;
            EXPECT_EQ(px(2, 6, x, y), px(2, 3, x, y));
            EXPECT_EQ(px(2, 4, x, y), glyph_bit(0xC4, x, y) ? 7 : 0);
            ink += glyph_bit('A', x, y);
        }
        EXPECT_EQ(px(2, 3, 8, y), 4);
        EXPECT_EQ(px(2, 4, 8, y), px(2, 4, 7, y));
        EXPECT_EQ(px(2, 5, 8, y), 0);
    }
    // A blank glyph would satisfy the comparisons above without showing that anything is drawn.
    EXPECT_GT(ink, 20);
    EXPECT_EQ(px(2, 4, 8, 7), 7);   // the line reaches the next cell
    EXPECT_EQ(px(2, 5, 7, 0), 7);   // ... where the shade's eighth column is ink
    // Refresh 48 is a whole cursor period of 32 after 16, so the cursor is hidden in both pictures
    // and only blinking text could make them differ.
    t.draw(b.data(), 48);
    EXPECT_EQ(a, b);                // no blinking without the cursor
}

// How many pixels of the cursor's underline the picture of `refresh` lights.
int cursor_pixels_lit(const TextScreen& t, std::uint64_t refresh) {
    std::vector<std::uint8_t> p(W * TextScreen::HEIGHT);
    t.draw(p.data(), refresh);
    int lit = 0;
    // The underline is two rows of nine pixels, so 18 when lit. The cell under the cursor must be
    // blank, or its glyph's ink in these rows would count too.
    for (int y = 13; y <= 14; ++y)
        for (int x = 0; x < 9; ++x) lit += p[(16 * t.cursor_row + y) * W + 9 * t.cursor_column + x] != 0;
    return lit;
}

// The show's own ending: Escape early in scene 1; the credits line is on the screen at the top,
// and the cursor blinks below it.
TEST(TextScreen, TheShowEndsWithTheCreditsLineOnTheScreen) {
    TextScreen at_print;
    std::string printed;
    std::uint64_t refresh = 0;
    host::HeadlessOptions o;
    o.title_hold_seconds = 2.0;
    // Escape is ignored during the title, so it comes a second after the two-second hold.
    o.keys = {{host::seconds(3.0), 1}};
    o.prepare = [&](machine::Machine& m) {
        m.console = [&](std::string_view text) {
            printed.append(text);
            // Takes a copy at the moment of printing, to be drawn later at chosen refreshes. The
            // text must already be on the screen when the console is called, or row 0 would not
            // match below.
            at_print = m.vga.text;
            refresh = machine::Vga::refresh_at(m.now.load());
        };
    };
    const host::HeadlessResult r = host::run_headless(o);
    ASSERT_TRUE(r.terminated);
    const std::string credits = "Music, grafx, and code has all been made entirely by one person: QUILLOR";
    ASSERT_EQ(printed, credits + "\r\n");
    std::string row0;
    for (int c = 0; c < TextScreen::COLUMNS; ++c) {
        row0 += static_cast<char>(at_print.character(0, c));
        EXPECT_EQ(at_print.attribute(0, c), 0x07);
    }
    EXPECT_EQ(row0, credits + std::string(80 - credits.size(), ' '));
    EXPECT_EQ(at_print.cursor_row, 1);
    EXPECT_EQ(at_print.cursor_column, 0);

    // Light grey glyphs on black, nothing else anywhere but the cursor.
    std::vector<std::uint8_t> p(W * TextScreen::HEIGHT);
    // The cursor is lit for 16 refreshes and dark for 16. Rounding down to a multiple of 32 finds
    // the start of a lit half: 205 gives shown 192 and hidden 208. The checks at the end take the
    // first and last refresh of each half, then the return to lit.
    const std::uint64_t shown = refresh - refresh % 32, hidden = shown + 16;
    at_print.draw(p.data(), hidden);
    for (int c = 0; c < TextScreen::COLUMNS; ++c)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 9; ++x) {
                const std::uint8_t ch = at_print.character(0, c);
                ASSERT_EQ(p[y * W + 9 * c + x], x < 8 && glyph_bit(ch, x, y) ? 7 : 0) << "column " << c;
            }
    // 16 * W is the first pixel of text row 1, where the cursor stands, so this holds only in the
    // hidden half.
    for (std::size_t i = 16 * W; i < p.size(); ++i) ASSERT_EQ(p[i], 0) << "pixel " << i;
    EXPECT_EQ(cursor_pixels_lit(at_print, shown), 18);
    EXPECT_EQ(cursor_pixels_lit(at_print, shown + 15), 18);
    EXPECT_EQ(cursor_pixels_lit(at_print, hidden), 0);
    EXPECT_EQ(cursor_pixels_lit(at_print, hidden + 15), 0);
    EXPECT_EQ(cursor_pixels_lit(at_print, hidden + 16), 18);
}

}  // namespace
