// png_file.cpp - PNG output through libpng: rows inverted to PNG's black-is-zero, or cells
// averaged as their rows arrive; libpng's error jump kept inside one frame per call.
#include "png_file.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

#include "tool_error.h"

namespace vektools {

namespace {

// Writes a grayscale PNG from packed black-is-one rows as they arrive. The constructor sets up
// libpng and writes the header, AddRow either inverts a row and emits it at once or adds its black
// elements to the counts of the current cell row, and Finish closes the image. State holds the
// libpng handles, the row counters and the buffers between calls. Rows must come from top to
// bottom, exactly as many as the height given, before Finish is called. Start, Row and End turn
// libpng's error jump into a false return, which the callers turn into ToolError.
constexpr double kMetresPerInch = 0.0254;

struct Png {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string error;
    int systemError = 0; // errno when libpng failed, for a write the system refused
};

// libpng must not get control back from an error handler, so this ends in a jump to the setjmp of
// the wrapper that is running. errno is saved first, because storing the message could change it.
void OnPngError(png_structp png, png_const_charp message) {
    Png* p = static_cast<Png*>(png_get_error_ptr(png));
    p->systemError = errno;
    p->error = message;
    png_longjmp(png, 1);
}

// Warnings do not stop the writing and are dropped.
void OnPngWarning(png_structp, png_const_charp) {}

bool Start(Png* p, std::FILE* file, uint32_t width, uint32_t height, int depth, uint32_t ppmX,
           uint32_t ppmY) {
    // A jump target is valid only while the function that called setjmp is still active, so each
    // wrapper sets its own before it calls libpng. The wrappers hold no local objects with
    // destructors, which a jump would skip.
    if (setjmp(png_jmpbuf(p->png)) != 0) {
        return false;
    }
    png_init_io(p->png, file);
    png_set_IHDR(p->png, p->info, width, height, depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A zero resolution leaves the pHYs chunk out.
    if (ppmX != 0 && ppmY != 0) {
        png_set_pHYs(p->png, p->info, ppmX, ppmY, PNG_RESOLUTION_METER);
    }
    png_write_info(p->png, p->info);
    return true;
}

bool Row(Png* p, uint8_t* row) {
    if (setjmp(png_jmpbuf(p->png)) != 0) {
        return false;
    }
    png_write_row(p->png, row);
    return true;
}

bool End(Png* p) {
    if (setjmp(png_jmpbuf(p->png)) != 0) {
        return false;
    }
    png_write_end(p->png, nullptr);
    return true;
}

uint32_t PixelsPerMetre(uint32_t dpi, uint32_t scale) {
    // Rounds to the nearest whole number: 200 per inch at scale 4 is 50 per inch, or 1968.5 per
    // metre, stored as 1969. A dpi of 0 gives 0.
    return static_cast<uint32_t>(static_cast<double>(dpi) / scale / kMetresPerInch + 0.5);
}

} // namespace

struct PngWriter::State {
    Png p;
    uint32_t width = 0;  // of the picture
    uint32_t height = 0; // of the picture
    uint32_t scale = 1;
    uint32_t rowsIn = 0;
    uint32_t rowsOut = 0;
    std::vector<uint8_t> out;     // one PNG row
    std::vector<uint32_t> blacks; // black elements per output pixel of the cell row so far
    bool finished = false;

    // libpng's own words, or the system's reason when its writing failed.
    void Fail() {
        // errno may be left over from something earlier, so it is believed only when libpng
        // reports its own failed write.
        if (p.systemError != 0 && p.error == "Write Error") {
            throw ToolError("write", std::strerror(p.systemError));
        }
        throw ToolError("write", p.error.empty() ? "libpng failed" : p.error);
    }

    void Emit() {
        if (!Row(&p, out.data())) {
            Fail();
        }
        ++rowsOut;
    }

    // The cell row that ends here, as mean grays: 255 white, 0 black.
    void EmitCells(uint32_t cellRows) {
        for (size_t x = 0; x < out.size(); ++x) {
            const uint32_t x0 = static_cast<uint32_t>(x) * scale;
            // Cells at the right edge can be narrower: with width 10 and scale 4, the third starts
            // at 8 and has 2 columns. cellRows does the same for the bottom edge.
            const uint32_t cells = (std::min(width, x0 + scale) - x0) * cellRows;
            // Adding half the divisor rounds to nearest. With 4 black elements out of 16, (1020 +
            // 8) / 16 is 64, so the pixel is 191.
            out[x] = static_cast<uint8_t>(255 - (255 * blacks[x] + cells / 2) / cells);
        }
        std::fill(blacks.begin(), blacks.end(), 0);
        Emit();
    }
};

uint32_t ScaledSide(uint32_t side, uint32_t scale) {
    // The sum is taken in 64 bits so that a side near the 32-bit limit cannot wrap. 10 by 4 gives
    // 3. scale must not be zero; the constructor turns 0 into 1 before calling this.
    return static_cast<uint32_t>((static_cast<uint64_t>(side) + scale - 1) / scale);
}

PngWriter::PngWriter(std::FILE* file, uint32_t width, uint32_t height, uint32_t scale,
                     uint32_t xDpi, uint32_t yDpi)
    : state_(new State) {
    State& s = *state_;
    s.width = width;
    s.height = height;
    s.scale = scale == 0 ? 1 : scale;
    s.p.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.p, OnPngError, OnPngWarning);
    s.p.info = s.p.png != nullptr ? png_create_info_struct(s.p.png) : nullptr;
    if (s.p.info == nullptr) {
        // The destructor does not run when a constructor throws, so the libpng structures and
        // State are released here by hand.
        png_destroy_write_struct(&s.p.png, nullptr);
        delete state_;
        throw ToolError("write", "libpng cannot start");
    }
    const uint32_t outWidth = ScaledSide(width, s.scale);
    s.out.resize(s.scale == 1 ? (static_cast<size_t>(width) + 7) / 8 : outWidth);
    s.blacks.resize(s.scale == 1 ? 0 : outWidth);
    if (!Start(&s.p, file, outWidth, ScaledSide(height, s.scale), s.scale == 1 ? 1 : 8,
               PixelsPerMetre(xDpi, s.scale), PixelsPerMetre(yDpi, s.scale))) {
        // Copied out because the message lives in State, which is deleted before the throw.
        const std::string error = s.p.error;
        png_destroy_write_struct(&s.p.png, &s.p.info);
        delete state_;
        throw ToolError("write", error);
    }
}

PngWriter::~PngWriter() {
    png_destroy_write_struct(&state_->p.png, &state_->p.info);
    delete state_;
}

void PngWriter::AddRow(const uint8_t* row) {
    State& s = *state_;
    if (s.rowsIn >= s.height) {
        throw ToolError("write", "more rows than the picture has");
    }
    ++s.rowsIn;
    if (s.scale == 1) {
        for (size_t i = 0; i < s.out.size(); ++i) {
            s.out[i] = static_cast<uint8_t>(~row[i]); // PNG gray: 0 is black
        }
        s.Emit();
        return;
    }
    for (uint32_t x = 0; x < s.width; ++x) {
        // Takes the element's bit, highest first, and adds it to the output pixel that covers its
        // column.
        s.blacks[x / s.scale] += (row[x / 8] >> (7 - x % 8)) & 1;
    }
    // The row's place in its cell, from 1: with scale 4, row 10 is the second. When the picture
    // ends there, the last cell row is averaged over 2 rows.
    const uint32_t inCell = (s.rowsIn - 1) % s.scale + 1;
    if (inCell == s.scale || s.rowsIn == s.height) {
        s.EmitCells(inCell);
    }
}

void PngWriter::Finish() {
    State& s = *state_;
    // libpng has been promised this many rows in the header, so a short picture is refused before
    // the end is written.
    if (s.rowsIn != s.height) {
        throw ToolError("write", "the picture ended early");
    }
    if (!End(&s.p)) {
        s.Fail();
    }
    s.finished = true;
}

} // namespace vektools
