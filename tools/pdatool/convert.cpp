// convert.cpp - to-tiff, from-tiff and render: a page's bytes into a TIFF file, a TIFF file's
// picture into a page, and a page's picture into a PNG file.
#include <cmath>

#include "commands.h"
#include "page_codec.h"
#include "pda_documents.h"
#include "png_file.h"
#include "progress.h"
#include "tiff_files.h"
#include "tool_error.h"

namespace pdatool {

namespace {

using vektools::G3Coding;
using vektools::PageDescription;
using vektools::ToolError;

constexpr uint32_t kUnitsPerInch = 1200; // a PDA header stores lengths in 1/1200 inch
constexpr uint32_t kMaxStored = 99999;   // five digits
constexpr uint32_t kMaxDivisor = 99;     // two digits
constexpr double kDefaultDpi = 300;      // a TIFF file without a resolution is taken at 300 dpi

G3Coding G3Named(const std::string& name) {
    return name == "2d" ? G3Coding::TwoDimensional : G3Coding::OneDimensional;
}

uint32_t CompressionNamed(const std::string& name) {
    if (name == "g3") {
        return vektools::kCompressionGroup3;
    }
    if (name == "none") {
        return vektools::kCompressionNone;
    }
    return vektools::kCompressionGroup4;
}

// The page's picture, decoded in the Group 3 variant asked for or found.
vektools::DecodedPage Decode(const std::string& name, const vektools::PdaPageContents& page,
                             const std::string& g3, vektools::Progress* progress) {
    const PageDescription& d = page.description;
    if (d.compression != vektools::kCompressionGroup3 || g3 != "auto") {
        return vektools::DecodePage(d, page.data, G3Named(g3), progress);
    }
    vektools::G3Choice choice = vektools::ChooseG3Coding(d, page.data, progress);
    if (!choice.clean) {
        progress->Done();
        ReportWarning(name, std::string("neither Group 3 variant decodes cleanly; taking ") +
                                vektools::G3CodingName(choice.coding) + ", which faults least");
    }
    return std::move(choice.decoded);
}

// The one resolution a PDA header carries: 1200 / N dots per inch for a divisor N of 1 to 99.
uint32_t StoredResolution(double dpi) {
    long divisor = std::lround(kUnitsPerInch / dpi);
    divisor = divisor < 1 ? 1 : divisor > static_cast<long>(kMaxDivisor) ? kMaxDivisor : divisor;
    return kUnitsPerInch / static_cast<uint32_t>(divisor);
}

// Refuses a page whose sizes or positions do not fit the header's five-digit fields.
void CheckFits(const PageDescription& d) {
    const uint64_t m = kUnitsPerInch / d.xResolution;
    const uint64_t largest = kMaxStored / m;
    const uint32_t values[] = {d.width, d.height, d.xPosition, d.yPosition};
    for (const uint32_t v : values) {
        if (v * m > kMaxStored) {
            const std::string limit = "a PDA page at " + std::to_string(d.xResolution) +
                                      " dpi holds sizes and positions up to " +
                                      std::to_string(largest) + " picture elements";
            throw ToolError("from-tiff", limit + "; this one needs " + std::to_string(v));
        }
    }
}

} // namespace

int RunToTiff(const ToTiffOptions& options) {
    std::vector<uint8_t> tiff;
    try {
        vektools::Progress progress("pdatool to-tiff");
        const vektools::PdaPageContents page =
            vektools::ReadPdaPage(options.input, false, &progress);
        G3Coding g3 = G3Named(options.g3);
        if (page.description.compression == vektools::kCompressionGroup3 && options.g3 == "auto") {
            const vektools::G3Choice choice =
                vektools::ChooseG3Coding(page.description, page.data, &progress);
            g3 = choice.coding;
            if (!choice.clean) {
                progress.Done();
                ReportWarning(options.input,
                              std::string("neither Group 3 variant decodes cleanly; writing ") +
                                  vektools::G3CodingName(g3) + ", which faults least");
            }
        }
        tiff = vektools::OneStripTiff(page.description, page.data, g3);
    } catch (const ToolError& e) {
        ReportError(options.input, e.operation(), e.what());
        return kExitFailed;
    }
    try {
        vektools::WriteFileBytes(options.output, tiff);
    } catch (const ToolError& e) {
        ReportError(options.output, e.operation(), e.what());
        return kExitFailed;
    }
    return kExitOk;
}

int RunFromTiff(const FromTiffOptions& options) {
    PageDescription out;
    std::vector<uint8_t> data;
    try {
        vektools::Progress progress("pdatool from-tiff");
        vektools::TiffInput input(options.input);
        const PageDescription& in = input.description();
        const bool ccitt = in.compression == vektools::kCompressionGroup3 ||
                           in.compression == vektools::kCompressionGroup4;
        // Without a choice a Group 3 or 4 file keeps its coding; any other becomes Group 4.
        out.compression = !options.compression.empty() ? CompressionNamed(options.compression)
                          : ccitt                      ? in.compression
                                                       : vektools::kCompressionGroup4;
        out.width = in.width;
        out.height = in.height;
        out.xPosition = in.xPosition;
        out.yPosition = in.yPosition;
        const double dpi = input.hasResolution() ? input.xDpi() : kDefaultDpi;
        out.xResolution = out.yResolution = StoredResolution(dpi);
        if (input.hasResolution() && (std::fabs(input.xDpi() - out.xResolution) > 0.5 ||
                                      std::fabs(input.yDpi() - out.xResolution) > 0.5)) {
            ReportWarning(options.input, "resolution " + std::to_string(std::lround(input.xDpi())) +
                                             " x " + std::to_string(std::lround(input.yDpi())) +
                                             " dpi is stored as " +
                                             std::to_string(out.xResolution) +
                                             " dpi: a PDA page carries one resolution, 1200/N dpi");
        }
        CheckFits(out);
        if (input.CopyableStrip() && in.compression == out.compression) {
            out.fillOrder = in.fillOrder; // the bytes go in as they are, bit order included
            data = input.RawStrip();
        } else {
            out.fillOrder = 1; // coded anew, in the bit order every reader takes first
            const vektools::Bitmap picture = input.Picture(&progress);
            data = vektools::EncodePage(picture, out.compression, out.fillOrder,
                                        G3Named(options.g3), &progress);
        }
    } catch (const ToolError& e) {
        ReportError(options.input, e.operation(), e.what());
        return kExitFailed;
    }
    try {
        vektools::Progress progress("pdatool from-tiff");
        vektools::WritePdaPage(options.output, out, data, &progress);
    } catch (const ToolError& e) {
        ReportError(options.output, e.operation(), e.what());
        return kExitFailed;
    }
    return kExitOk;
}

int RunRender(const RenderOptions& options) {
    vektools::DecodedPage decoded;
    try {
        vektools::Progress progress("pdatool render");
        const vektools::PdaPageContents page =
            vektools::ReadPdaPage(options.input, false, &progress);
        decoded = Decode(options.input, page, options.g3, &progress);
        progress.Done();
        if (decoded.faults > 0) {
            ReportWarning(options.input, "the page data has coding faults (" + decoded.firstFault +
                                             "); rows that do not decode are left white");
        }
    } catch (const ToolError& e) {
        ReportError(options.input, e.operation(), e.what());
        return kExitFailed;
    }
    try {
        vektools::Progress progress("pdatool render");
        vektools::WritePng(options.output, decoded.bitmap, options.scale, &progress);
    } catch (const ToolError& e) {
        ReportError(options.output, e.operation(), e.what());
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace pdatool
