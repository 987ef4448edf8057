// drawing.cpp - the drawing primitives and the test chart layout.
#include "drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace samples {

namespace {

struct Glyph {
    char c;
    uint8_t rows[7]; // five columns each, the leftmost in bit 4
};

// The order is free, since GlyphOf searches from the start. Among the lower-case letters only 'x'
// has an entry, so other text must be given in capitals.
const Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
};

// Null means the character has no picture; Text then leaves its place blank, which is also how a
// space is drawn.
const Glyph* GlyphOf(char c) {
    for (const Glyph& g : kFont) {
        if (g.c == c) {
            return &g;
        }
    }
    return nullptr;
}

constexpr double kPi = 3.14159265358979323846;

} // namespace

void FillRect(Bitmap& b, int x, int y, int w, int h) {
    for (int yy = y; yy < y + h; ++yy) {
        for (int xx = x; xx < x + w; ++xx) {
            // Negative coordinates are dropped before the casts, which would turn them into huge
            // unsigned ones. Those beyond the right or bottom edge are passed on to Bitmap::Set. A
            // width or height of 0 or less draws nothing.
            if (xx >= 0 && yy >= 0) {
                b.Set(static_cast<uint32_t>(xx), static_cast<uint32_t>(yy));
            }
        }
    }
}

// The thickness grows inwards, so the outer size stays w by h: with h 10 and thickness 2 the
// bottom bar covers rows 8 and 9. The corners are simply set twice.
void FrameRect(Bitmap& b, int x, int y, int w, int h, int thickness) {
    FillRect(b, x, y, w, thickness);
    FillRect(b, x, y + h - thickness, w, thickness);
    FillRect(b, x, y, thickness, h);
    FillRect(b, x + w - thickness, y, thickness, h);
}

// Bresenham's method for all directions: dy is kept negative, and `error` tells which axis has to
// catch up. From (0,0) to (4,2) it starts at 4 - 2 = 2 and visits (0,0), (1,1), (2,1), (3,2) and
// (4,2). Both end points are drawn, and equal ones give a single dot.
void Line(Bitmap& b, int x0, int y0, int x1, int y1, int thickness) {
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    // An odd pen is centred: 3 covers -1 to +1. An even one leans to the upper left: 2 covers -1
    // and 0.
    const int half = thickness / 2;
    for (;;) {
        FillRect(b, x0 - half, y0 - half, thickness, thickness);
        if (x0 == x1 && y0 == y1) {
            return;
        }
        // Taken once, so that both tests judge the same error although the first changes it; when
        // both hold the step is diagonal.
        const int e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y0 += sy;
        }
    }
}

// Tests the distance of every point in the surrounding square from the centre. Radius 5 with
// thickness 1 keeps distances from 4.5 up to but not including 5.5: (3,4) at 5 is drawn, (4,4) at
// about 5.66 is not.
void Circle(Bitmap& b, int cx, int cy, int radius, int thickness) {
    const double inner = radius - thickness / 2.0;
    const double outer = radius + thickness / 2.0;
    // The cast cuts the fraction off, so one is added to keep the outermost points inside the
    // square.
    const int reach = static_cast<int>(outer) + 1;
    for (int y = -reach; y <= reach; ++y) {
        for (int x = -reach; x <= reach; ++x) {
            const double d = std::sqrt(static_cast<double>(x * x + y * y));
            if (d >= inner && d < outer) {
                FillRect(b, cx + x, cy + y, 1, 1);
            }
        }
    }
}

// Each character takes five columns and one of spacing, and the spacing after the last is taken
// off: two characters at scale 2 are 2 * 12 - 2 = 22 wide.
int TextWidth(const std::string& text, int scale) {
    return text.empty() ? 0 : static_cast<int>(text.size()) * 6 * scale - scale;
}

// x and y are the upper left corner of the first character. The result is the width from
// TextWidth, which also counts characters that have no glyph.
int Text(Bitmap& b, int x, int y, const std::string& text, int scale) {
    int at = x;
    for (const char c : text) {
        if (const Glyph* g = GlyphOf(c)) {
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    // Column 0 is read from bit 4 and column 4 from bit 0; a set bit becomes a
                    // square of scale by scale.
                    if ((g->rows[row] >> (4 - col)) & 1) {
                        FillRect(b, at + col * scale, y + row * scale, scale, scale);
                    }
                }
            }
        }
        at += 6 * scale;
    }
    return TextWidth(text, scale);
}

// Lines one picture element thick, `period` apart from start to start: width 10 and period 4 put
// them at 0, 4 and 8. The period must be positive, or the loops would not advance.
void Bars(Bitmap& b, int x, int y, int w, int h, int period, bool vertical) {
    if (vertical) {
        for (int xx = x; xx < x + w; xx += period) {
            FillRect(b, xx, y, 1, h);
        }
    } else {
        for (int yy = y; yy < y + h; yy += period) {
            FillRect(b, x, yy, w, 1);
        }
    }
}

// Cells are counted from the panel's own corner, so the upper left one is black wherever the panel
// lies. The cell size must not be 0, as it divides.
void Checker(Bitmap& b, int x, int y, int w, int h, int cell) {
    for (int yy = 0; yy < h; ++yy) {
        for (int xx = 0; xx < w; ++xx) {
            if (((xx / cell) + (yy / cell)) % 2 == 0) {
                FillRect(b, x + xx, y + yy, 1, 1);
            }
        }
    }
}

// Ordered dithering: the matrix holds 0 to 15 once each, so at level n exactly n of its 16 places
// are black. With w 170, column 0 has level 0, column 85 has 85 * 17 / 170 = 8, half black, and
// column 169 has 16, which exceeds every threshold.
void DitherRamp(Bitmap& b, int x, int y, int w, int h) {
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int yy = 0; yy < h; ++yy) {
        for (int xx = 0; xx < w; ++xx) {
            const int level = xx * 17 / w; // 0 (white) to 16 (black)
            if (kBayer[yy % 4][xx % 4] < level) {
                FillRect(b, x + xx, y + yy, 1, 1);
            }
        }
    }
}

Bitmap TestChart(uint32_t width, uint32_t height, uint32_t dpi, const std::string& title) {
    Bitmap b(width, height);
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // Whole picture elements only: 300 dpi gives 3 and 204 dpi gives 2, so the layout's inches are
    // approximate.
    const int unit = static_cast<int>(dpi) / 100; // picture elements per 1/100 inch
    const int margin = 10 * unit;
    FrameRect(b, margin, margin, w - 2 * margin, h - 2 * margin, unit);

    // Title and text lines along the top.
    const int big = 2 * unit;
    int y = margin + 6 * unit;
    Text(b, margin + 6 * unit, y, title, big);
    // Moves past the title's seven glyph rows and a space. At 300 dpi y goes from 48 to 48 + 42 +
    // 15 = 105.
    y += 7 * big + 5 * unit;
    const char* const kLines[] = {"THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG.",
                                  "0123456789 - PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS,",
                                  "SPHINX OF BLACK QUARTZ: JUDGE MY VOW. 1/2 3/4"};
    // The three lines are set twice, at half a unit and at a full unit per glyph dot. The half is
    // rounded down but kept at 1 or more: unit 3 gives scales 1 and 3, unit 1 gives 1 and 1. A
    // line advances nine dots, seven for the glyph and two of space.
    for (int size = 1; size <= 2; ++size) {
        for (const char* line : kLines) {
            Text(b, margin + 6 * unit, y, line, size * unit / 2 > 0 ? size * unit / 2 : 1);
            y += 9 * (size * unit / 2 > 0 ? size * unit / 2 : 1);
        }
        y += 2 * unit;
    }

    // Lower band, four square panels from left to right: a fan of lines, circles, bar groups,
    // then checkerboards over a dithered ramp over a grid.
    const int gap = 6 * unit;
    const int top = y + 4 * unit;
    const int left = margin + gap;
    const int right = w - margin - gap;
    const int band = h - margin - gap - top;
    // The panel's side is the least of the height left, a quarter of the width after three gaps,
    // and 1.3 inches. A chart of 2550 by 3300 at 300 dpi offers 3015, 600 and 390, so 390 is used.
    const int panel = std::min({band, (right - left - 3 * gap) / 4, 130 * unit});
    // Too little room, including a negative height on a short page: the chart ends with its frame
    // and text, without panels or paragraphs.
    if (panel < 20 * unit) {
        return b;
    }
    const int cx = left + panel / 2;
    const int cy = top + panel / 2;
    // Half a turn is enough, because each line runs through the centre to both sides. The
    // thickness goes 1, 2, 3 and begins again at 30 degrees.
    for (int angle = 0; angle < 180; angle += 10) {
        const double a = angle * kPi / 180.0;
        const int dx = static_cast<int>(std::lround(std::cos(a) * (panel / 2 - unit)));
        const int dy = static_cast<int>(std::lround(std::sin(a) * (panel / 2 - unit)));
        Line(b, cx - dx, cy - dy, cx + dx, cy + dy, 1 + (angle / 10) % 3);
    }
    int x = left + panel + gap;
    // Rings shrink by four units while their thickness cycles through 1, 2 and 3. A panel of 390
    // at unit 3 starts at radius 192 and ends at 12, the last above 6.
    for (int r = panel / 2 - unit, t = 1; r > 2 * unit; r -= 4 * unit, t = t % 3 + 1) {
        Circle(b, x + panel / 2, cy, r, t);
    }
    x += panel + gap;
    // Two columns with a gap between them. Vertical bars fill two rows, each half a `quarter`
    // high, and horizontal bars take the rest: for a panel of 390 and gap 18 these are 93, 93 and
    // 168, which with two gaps make 390 again.
    const int quarter = (panel - gap) / 2;
    Bars(b, x, top, quarter, quarter / 2, 2, true);
    Bars(b, x + quarter + gap, top, quarter, quarter / 2, 4, true);
    Bars(b, x, top + quarter / 2 + gap, quarter, quarter / 2, 3, true);
    Bars(b, x + quarter + gap, top + quarter / 2 + gap, quarter, quarter / 2, 6, true);
    Bars(b, x, top + quarter + 2 * gap, quarter, panel - quarter - 2 * gap, 2, false);
    Bars(b, x + quarter + gap, top + quarter + 2 * gap, quarter, panel - quarter - 2 * gap, 4,
         false);
    x += panel + gap;
    // Four squares and their three spaces take about half the panel's width: 390 at unit 3 gives
    // squares of 47, 197 in all. The cell size doubles from 1 to 8.
    const int square = (panel - 3 * unit) / 8;
    for (int i = 0, size = 1; i < 4; ++i, size *= 2) {
        Checker(b, x + i * (square + unit), top, square, square, size);
    }
    const int rampTop = top + square + gap;
    DitherRamp(b, x, rampTop, panel, panel / 10);
    const int gridTop = rampTop + panel / 10 + gap;
    // What is left down to the panel's lower edge. In a small panel it may be too little for one
    // mesh of the grid: side 20 at unit 1 leaves 4, and the grid and the black block are left out.
    const int gridHeight = top + panel - gridTop;
    if (gridHeight > 5 * unit) {
        // Vertical and horizontal bars over the same area make the grid; the solid block beside it
        // fills the right half, less the gap.
        Bars(b, x, gridTop, panel / 2, gridHeight, 5 * unit, true);
        Bars(b, x, gridTop, panel / 2, gridHeight, 5 * unit, false);
        FillRect(b, x + panel / 2 + gap, gridTop, panel / 2 - gap, gridHeight);
    }

    // Below the panels, paragraphs of text-like strokes: words as bars of a letter's height.
    const int wordHeight = 2 * unit;
    // A fixed seed and a generator of its own make the strokes the same on every run and platform,
    // which the C library's rand would not ensure.
    uint32_t seed = 12345;
    for (int yy = top + panel + gap, word = 0; yy + wordHeight < h - margin - gap; yy += 5 * unit) {
        int xx = left;
        // Every seventh line stops at two thirds of the width and, further down, adds an empty
        // line after it, as the end of a paragraph would.
        const bool lastOfParagraph = ++word % 7 == 0;
        const int end = lastOfParagraph ? left + (right - left) * 2 / 3 : right;
        while (true) {
            // The product wraps at 32 bits, which is defined for unsigned numbers. The length
            // comes from the upper half because the low bits of such a generator repeat after few
            // steps; % 21 plus 5 gives 5 to 25 units, or 15 to 75 picture elements at unit 3.
            seed = seed * 1103515245u + 12345u;
            const int length = (5 + static_cast<int>((seed >> 16) % 21)) * unit;
            // A word that does not fit is dropped rather than shortened, which leaves the right
            // edge ragged.
            if (xx + length > end) {
                break;
            }
            FillRect(b, xx, yy, length, wordHeight);
            xx += length + 3 * unit;
        }
        if (lastOfParagraph) {
            yy += 5 * unit;
        }
    }
    return b;
}

} // namespace samples
