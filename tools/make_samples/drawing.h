// drawing.h - drawing on bi-level pictures: rectangles, lines, circles, block letters, fine
// patterns, and the test chart the samples show.
#pragma once

#include <cstdint>
#include <string>

#include "bitmap.h"

namespace samples {

using vektools::Bitmap;

void FillRect(Bitmap& b, int x, int y, int w, int h);
void FrameRect(Bitmap& b, int x, int y, int w, int h, int thickness);
// A line drawn with a square pen `thickness` picture elements wide.
void Line(Bitmap& b, int x0, int y0, int x1, int y1, int thickness);
void Circle(Bitmap& b, int cx, int cy, int radius, int thickness);
// Upper-case letters, digits and " -.:/,x" in a 5 x 7 cell grid, each cell `scale` picture
// elements square, one empty column between letters. Returns the width drawn.
int Text(Bitmap& b, int x, int y, const std::string& text, int scale);
int TextWidth(const std::string& text, int scale);
// One-element-wide bars with `period` picture elements from one bar to the next.
void Bars(Bitmap& b, int x, int y, int w, int h, int period, bool vertical);
void Checker(Bitmap& b, int x, int y, int w, int h, int cell);
// A gray ramp from white at the left to black at the right, by ordered dithering.
void DitherRamp(Bitmap& b, int x, int y, int w, int h);

// The test chart: a frame, a title and lines of text, a fan of lines, circles, bar groups,
// checkerboards and a dithered ramp, laid out for the picture's size. `dpi` sizes the text.
Bitmap TestChart(uint32_t width, uint32_t height, uint32_t dpi, const std::string& title);

} // namespace samples
