// png_file.cpp - PNG output through libpng: rows inverted to PNG's black-is-zero, or averaged
// over cells for reduced views.
#include "png_file.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

#include "progress.h"
#include "tool_error.h"

namespace vektools {

namespace {

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    std::string error;
    ~PngWriter() {
        png_destroy_write_struct(&png, &info);
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

void OnPngError(png_structp png, png_const_charp message) {
    static_cast<PngWriter*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// One output row of a picture reduced by `scale`: mean gray, 255 white, 0 black.
void ReducedRow(const Bitmap& picture, uint32_t scale, uint32_t outY, std::vector<uint8_t>& out) {
    const uint32_t y0 = outY * scale;
    const uint32_t y1 = std::min(picture.height, y0 + scale);
    for (size_t outX = 0; outX < out.size(); ++outX) {
        const uint32_t x0 = static_cast<uint32_t>(outX) * scale;
        const uint32_t x1 = std::min(picture.width, x0 + scale);
        uint32_t black = 0;
        for (uint32_t y = y0; y < y1; ++y) {
            for (uint32_t x = x0; x < x1; ++x) {
                black += picture.Black(x, y) ? 1 : 0;
            }
        }
        const uint32_t cells = (x1 - x0) * (y1 - y0);
        out[outX] = static_cast<uint8_t>(255 - (255 * black + cells / 2) / cells);
    }
}

// Makes one output row of the PNG.
class RowMaker {
  public:
    virtual ~RowMaker() = default;
    virtual void Make(uint32_t y, uint8_t* row) = 0;
};

class FullRows : public RowMaker {
  public:
    explicit FullRows(const Bitmap& picture) : picture_(picture) {}
    void Make(uint32_t y, uint8_t* row) override {
        const uint8_t* bits = picture_.Row(y);
        for (size_t i = 0; i < picture_.Stride(); ++i) {
            row[i] = static_cast<uint8_t>(~bits[i]); // PNG gray: 0 is black
        }
    }

  private:
    const Bitmap& picture_;
};

class ReducedRows : public RowMaker {
  public:
    ReducedRows(const Bitmap& picture, uint32_t scale, std::vector<uint8_t>& row)
        : picture_(picture), scale_(scale), row_(row) {}
    void Make(uint32_t y, uint8_t*) override { ReducedRow(picture_, scale_, y, row_); }

  private:
    const Bitmap& picture_;
    uint32_t scale_;
    std::vector<uint8_t>& row_;
};

// The libpng calls, behind libpng's error jump: nothing in this frame has a destructor or
// changes after the jump is set. False with w->error set when libpng failed.
bool WriteRows(PngWriter* w, uint32_t width, uint32_t height, int depth, RowMaker* maker,
               uint8_t* row, Progress* progress) {
    if (setjmp(png_jmpbuf(w->png)) != 0) {
        return false;
    }
    png_init_io(w->png, w->file);
    png_set_IHDR(w->png, w->info, width, height, depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w->png, w->info);
    for (uint32_t y = 0; y < height; ++y) {
        maker->Make(y, row);
        png_write_row(w->png, row);
        if (progress != nullptr) {
            progress->Update(y + 1, height, "rows");
        }
    }
    png_write_end(w->png, nullptr);
    return true;
}

} // namespace

uint32_t ScaledSide(uint32_t side, uint32_t scale) {
    return static_cast<uint32_t>((static_cast<uint64_t>(side) + scale - 1) / scale);
}

void WritePng(const std::string& path, const Bitmap& picture, uint32_t scale, Progress* progress) {
    if (scale == 0) {
        throw ToolError("write", "the scale must be 1 or more");
    }
    PngWriter w;
    w.file = std::fopen(path.c_str(), "wb");
    if (w.file == nullptr) {
        throw ToolError("write", std::strerror(errno));
    }
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, OnPngError, OnPngWarning);
    w.info = w.png != nullptr ? png_create_info_struct(w.png) : nullptr;
    if (w.info == nullptr) {
        throw ToolError("write", "libpng cannot start");
    }
    const uint32_t width = ScaledSide(picture.width, scale);
    const uint32_t height = ScaledSide(picture.height, scale);
    std::vector<uint8_t> row(scale == 1 ? picture.Stride() : width);
    FullRows full(picture);
    ReducedRows reduced(picture, scale, row);
    RowMaker* maker = scale == 1 ? static_cast<RowMaker*>(&full) : &reduced;
    if (!WriteRows(&w, width, height, scale == 1 ? 1 : 8, maker, row.data(), progress)) {
        throw ToolError("write", w.error);
    }
    const int closed = std::fclose(w.file);
    w.file = nullptr;
    if (closed != 0) {
        throw ToolError("write", std::strerror(errno));
    }
}

} // namespace vektools
