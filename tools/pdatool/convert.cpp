// convert.cpp - to-tiff, from-tiff, render and to-pdf: a page's bytes into a TIFF file, a TIFF
// file's picture into a page, a page's picture into a PNG file, pages into a PDF document.
#include <algorithm>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <memory>
#include <mutex>

#include "commands.h"
#include "page_codec.h"
#include "pda_documents.h"
#include "pdf_file.h"
#include "utf8_text.h"
#include "png_file.h"
#include "progress.h"
#include "tiff_files.h"
#include "tool_error.h"
#include "tool_files.h"
#include "open_reasons.h"

namespace pdatool {

namespace {

using vektools::G3Coding;
using vektools::PageDescription;
using vektools::ToolError;

constexpr uint32_t kUnitsPerInch = 1200; // a PDA header stores lengths in 1/1200 inch
constexpr uint32_t kMaxStored = 99999;   // five digits
constexpr double kDefaultDpi = 300;      // a TIFF file without a resolution is taken at 300 dpi

// Every name but "2d" gives one-dimensional coding, "auto" included. Callers must therefore settle
// "auto" for Group 3 pages before they come here; for other compressions ChooseVariant passes it
// through.
G3Coding G3Named(const std::string& name) {
    return name == "2d" ? G3Coding::TwoDimensional : G3Coding::OneDimensional;
}

// Whatever is neither "g3" nor "none" counts as Group 4. RunFromTiff handles the empty name
// itself, as that means keeping the file's coding.
uint32_t CompressionNamed(const std::string& name) {
    if (name == "g3") {
        return vektools::kCompressionGroup3;
    }
    if (name == "none") {
        return vektools::kCompressionNone;
    }
    return vektools::kCompressionGroup4;
}

// Builds the error without throwing it, so the throw stays visible at each place that refuses a
// page.
ToolError Undecodable(const vektools::DecodeOutcome& outcome) {
    return ToolError("decode", "the page data does not decode cleanly (" + outcome.firstFault +
                                   "); --lenient converts it all the same");
}

// The Group 3 variant to decode or embed, asked for or found. Unless lenient, a page whose
// data does not decode cleanly in any variant is refused; lenient, it is taken with a warning.
G3Coding ChooseVariant(const std::string& name, const vektools::PdaPageContents& page,
                       const std::string& g3, bool lenient) {
    if (page.description.compression != vektools::kCompressionGroup3 || g3 != "auto") {
        return G3Named(g3);
    }
    const vektools::G3Choice choice =
        vektools::ChooseG3Coding(page.description, page.data, !lenient);
    if (!choice.clean) {
        if (!lenient) {
            throw Undecodable(choice.decoded);
        }
        ReportWarning(name, std::string("neither Group 3 variant decodes cleanly; taking ") +
                                vektools::G3CodingName(choice.coding) + ", which decodes furthest");
    }
    return choice.coding;
}

// Data that goes on past the header's height is a page the header cuts short: refused, unless
// lenient, which converts the header's rows with a warning. (For an uncompressed page, `extra`
// is the count of bytes after its last row; for a CCITT page the rows are decoded on.)
void CheckHeight(const std::string& name, const PageDescription& page, uint64_t rowsPast,
                 bool lenient) {
    if (rowsPast == 0) {
        return;
    }
    const std::string said = "the page data goes on past the header's " +
                             std::to_string(page.height) + " rows (at least " +
                             std::to_string(page.height + rowsPast) + ")";
    if (!lenient) {
        throw ToolError("decode", said + "; --lenient converts the header's rows");
    }
    ReportWarning(name, said + "; the rows past them are left out");
}

uint64_t UncompressedRowsPast(const PageDescription& page, uint64_t bytesAfter) {
    return bytesAfter / ((static_cast<uint64_t>(page.width) + 7) / 8);
}

// The variant a CCITT page decodes in, once it is found to decode cleanly to its height, or
// lenient, with a warning for what does not. Throws ToolError ("decode") otherwise.
G3Coding CheckDecodes(const std::string& name, const vektools::PdaPageContents& page,
                      const std::string& g3Option, bool lenient, vektools::Progress* progress,
                      const char* lenientEffect) {
    const G3Coding g3 = ChooseVariant(name, page, g3Option, lenient);
    if (page.description.compression != vektools::kCompressionGroup3 || g3Option != "auto") {
        const vektools::DecodeOutcome outcome =
            vektools::DecodeRows(page.description, page.data, g3, {}, lenient ? 0 : 1, progress);
        if (outcome.faults > 0 && !lenient) {
            throw Undecodable(outcome);
        }
        if (outcome.faults > 0) {
            ReportWarning(name, "the page data has coding faults (" + outcome.firstFault + "); " +
                                    lenientEffect);
        }
    }
    CheckHeight(name, page.description,
                vektools::RowsPastHeight(page.description, page.data, g3, page.description.height),
                lenient);
    return g3;
}

using vektools::StorableResolution;
using vektools::StoredResolution;

// Refuses a page whose sizes or positions do not fit the header's five-digit fields.
void CheckFits(const PageDescription& d) {
    // The header units one picture element takes: 4 at 300 dpi, so the largest value is 99999 / 4
    // = 24999. The resolution must be a stored one, neither 0 nor above 1200. The 64-bit type
    // keeps the products below from wrapping for large widths.
    const uint64_t m = kUnitsPerInch / d.xResolution;
    const uint64_t largest = kMaxStored / m;
    const uint32_t values[] = {d.width, d.height, d.xPosition, d.yPosition};
    for (const uint32_t v : values) {
        // At 300 dpi 24999 makes 99996 and fits, while 25000 makes 100000, which needs a sixth
        // digit.
        if (v * m > kMaxStored) {
            const std::string limit = "a PDA page at " + std::to_string(d.xResolution) +
                                      " dpi holds sizes and positions up to " +
                                      std::to_string(largest) + " picture elements";
            throw ToolError("from-tiff", limit + "; this one needs " + std::to_string(v));
        }
    }
}

// Any change of resolution changes the page's size, so only rounding noise of the file's own
// number (a float of a rational) counts as the same.
bool SameResolution(double a, double b) {
    return std::fabs(a - b) <= 1e-6 * std::max(a, b);
}

// The resolution to store, with a warning whenever the file's is not kept.
uint32_t ResolutionFor(const std::string& name, const vektools::TiffInput& input) {
    if (input.hasResolution()) {
        const uint32_t stored = StoredResolution(input.xDpi());
        if (!SameResolution(input.xDpi(), stored) || !SameResolution(input.yDpi(), stored)) {
            ReportWarning(name, "resolution " + vektools::ShortDecimal(input.xDpi()) + " x " +
                                    vektools::ShortDecimal(input.yDpi()) + " dpi is stored as " +
                                    std::to_string(stored) +
                                    " dpi: a PDA page carries one resolution, 1200/N dpi");
        }
        return stored;
    }
    const uint32_t stored = StoredResolution(kDefaultDpi);
    if (input.unitlessX() > 0 && !SameResolution(input.unitlessX(), input.unitlessY())) {
        ReportWarning(name, "resolution " + vektools::ShortDecimal(input.unitlessX()) + " x " +
                                vektools::ShortDecimal(input.unitlessY()) +
                                " without a unit is stored as " + std::to_string(stored) +
                                " dpi: a PDA page carries one resolution, and the aspect is lost");
    }
    return stored;
}

std::string PageList(uint32_t first, uint32_t last) {
    return first == last ? "page " + std::to_string(first)
                         : "pages " + std::to_string(first) + "-" + std::to_string(last);
}

// Names the pages on either side of the one taken: for page 3 of 5 the note lists "pages 1-2 and
// pages 4-5". A file of one page gets no note.
void LeftOutNote(const std::string& name, uint32_t page, uint32_t pages) {
    if (pages <= 1) {
        return;
    }
    std::string left;
    if (page > 1) {
        left = PageList(1, page - 1);
    }
    if (page < pages) {
        left += (left.empty() ? "" : " and ") + PageList(page + 1, pages);
    }
    // With two pages exactly one is left out, hence the singular verb.
    ReportNote(name, "the file has " + std::to_string(pages) + " pages; " + left +
                         (pages == 2 ? " is" : " are") + " left out (--page N takes another)");
}

// A digest of a page's bytes (FNV-1a), to know them again when they are read a second time.
constexpr uint64_t kDigestStart = 14695981039346656037ull;
uint64_t Digest(uint64_t digest, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        digest = (digest ^ bytes[i]) * 1099511628211ull;
    }
    return digest;
}

bool SameDescription(const PageDescription& a, const PageDescription& b) {
    return a.compression == b.compression && a.width == b.width && a.height == b.height &&
           a.xPosition == b.xPosition && a.yPosition == b.yPosition &&
           a.xResolution == b.xResolution && a.yResolution == b.yResolution &&
           a.fillOrder == b.fillOrder;
}

constexpr size_t kPiece = 65536;

// What a reading of page data a piece at a time found: its bytes and their digest.
struct PieceCount {
    uint64_t bytes = 0;
    uint64_t digest = kDigestStart;
};

// The page data the reader has not given yet, read a piece at a time into `put` (which may be
// empty); the reader is then finished.
PieceCount ReadPieces(vektools::PdaPageReader& reader, const vektools::ByteSink& put) {
    PieceCount count;
    std::vector<uint8_t> piece(kPiece);
    for (size_t got = kPiece; got == kPiece;) {
        got = reader.Read(piece.data(), kPiece);
        count.digest = Digest(count.digest, piece.data(), got);
        count.bytes += got;
        if (put && got > 0) {
            put(piece.data(), got);
        }
    }
    reader.Finish();
    return count;
}

// One page of a PDF, checked: its description, the variant it decodes in, and how its bytes are
// read again when the document is written, so that no page is held until then.
struct PdfPage {
    std::string name;
    PageDescription description;
    G3Coding g3 = G3Coding::OneDimensional;
    std::shared_ptr<vektools::InputDocument> input; // keeps standard input and pipes in memory
    bool recoded = false;                           // embedded as Group 4 coded anew, not as stored
    uint64_t bytes = 0;                             // of what is embedded
    uint64_t digest = kDigestStart;

    // The image as it is embedded.
    PageDescription Embedded() const {
        PageDescription d = description;
        if (recoded) {
            d.compression = vektools::kCompressionGroup4;
            d.fillOrder = 1;
        }
        return d;
    }
};

// The page's picture coded anew as Group 4 by libtiff's coder, from its rows as they decode,
// once the new code is found to decode to the very same rows.
std::vector<uint8_t> RecodedAsGroup4(const PdfPage& page) {
    vektools::PdaPageReader reader(page.input->driverName());
    const PageDescription& d = page.description;
    if (!SameDescription(reader.description(), d)) {
        throw ToolError("to-pdf", page.name + " changed while the PDF was made");
    }
    const size_t stride = (static_cast<size_t>(d.width) + 7) / 8;
    vektools::PageEncoder encoder(d.width, d.height, vektools::kCompressionGroup4, 1,
                                  G3Coding::OneDimensional);
    uint64_t picture = kDigestStart;
    const vektools::RowSink code = [&](uint32_t, const uint8_t* row) {
        encoder.AddRow(row);
        picture = Digest(picture, row, stride);
    };
    if (d.compression == vektools::kCompressionNone) {
        vektools::ReadUncompressedRows(reader, code, nullptr, "to-pdf");
    } else {
        vektools::DecodeRows(d, vektools::ReadRest(reader), page.g3, code, 0);
    }
    std::vector<uint8_t> coded = encoder.Finish();
    uint64_t back = kDigestStart;
    const vektools::DecodeOutcome outcome = vektools::DecodeRows(
        page.Embedded(), coded, G3Coding::OneDimensional,
        [&](uint32_t, const uint8_t* row) { back = Digest(back, row, stride); }, 1);
    if (outcome.faults > 0 || back != picture) {
        throw ToolError("encode", "the page coded as Group 4 does not decode to its picture");
    }
    return coded;
}

// --recode g4: Group 3 and uncompressed pages are embedded coded anew, checked first.
void Recode(PdfPage& page, const ToPdfOptions& options) {
    if (options.recode != "g4" || page.description.compression == vektools::kCompressionGroup4) {
        return;
    }
    page.recoded = true;
    const std::vector<uint8_t> coded = RecodedAsGroup4(page);
    page.bytes = coded.size();
    page.digest = Digest(kDigestStart, coded.data(), coded.size());
}

PdfPage PreparePdfPage(const std::string& name, const ToPdfOptions& options,
                       vektools::Progress* progress) {
    PdfPage out;
    out.name = name;
    out.input = std::make_shared<vektools::InputDocument>(name);
    vektools::PdaPageReader reader(out.input->driverName());
    out.description = reader.description();
    vektools::CheckPicture(out.description, "to-pdf");
    if (out.description.compression == vektools::kCompressionNone) {
        // Its rows are its bytes: it is read a piece at a time, never held.
        const PieceCount read = ReadPieces(reader, {});
        out.bytes = read.bytes;
        out.digest = read.digest;
        vektools::CheckPageData(out.description, out.bytes, "to-pdf");
        const uint64_t rows =
            static_cast<uint64_t>(out.description.height) * ((out.description.width + 7) / 8);
        CheckHeight(name, out.description, UncompressedRowsPast(out.description, out.bytes - rows),
                    options.lenient);
        Recode(out, options);
        return out;
    }
    vektools::PdaPageContents page;
    page.description = out.description;
    page.data = vektools::ReadRest(reader);
    vektools::CheckPageData(page.description, page.data.size(), "to-pdf");
    out.g3 = CheckDecodes(name, page, options.g3, options.lenient, progress,
                          "viewers show what decodes");
    out.bytes = page.data.size();
    out.digest = Digest(kDigestStart, page.data.data(), page.data.size());
    Recode(out, options);
    return out;
}

// The page's bytes read again as the PDF is written; they must be the ones checked.
vektools::PageBytes BytesOf(const PdfPage& page) {
    return [page](const std::function<void(const uint8_t*, size_t)>& put) {
        const ToolError changed("to-pdf", page.name + " changed while the PDF was made");
        if (page.recoded) {
            const std::vector<uint8_t> coded = RecodedAsGroup4(page);
            if (coded.size() != page.bytes ||
                Digest(kDigestStart, coded.data(), coded.size()) != page.digest) {
                throw changed;
            }
            put(coded.data(), coded.size());
            return;
        }
        vektools::PdaPageReader reader(page.input->driverName());
        if (!SameDescription(reader.description(), page.description)) {
            throw changed;
        }
        const PieceCount read = ReadPieces(reader, put);
        if (read.bytes != page.bytes || read.digest != page.digest) {
            throw changed;
        }
    };
}

// When the PDF says it was made: SOURCE_DATE_EPOCH, so that two runs give the same bytes;
// else the newest modification time of its local inputs (the document's content is theirs);
// else now.
int64_t PdfTime(const std::vector<PdfPage>& pages) {
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        return std::stoll(epoch); // checked when the command began
    }
    int64_t newest = -1;
    for (const PdfPage& page : pages) {
        struct stat info;
        if (!vektools::IsUrlName(page.name) && !vektools::IsMemoryName(page.name) &&
            page.name != vektools::kStandardStreamName && stat(page.name.c_str(), &info) == 0) {
            newest = std::max<int64_t>(newest, info.st_mtime);
        }
    }
    return newest >= 0 ? newest : static_cast<int64_t>(std::time(nullptr));
}

// The PDF of the pages, written to `output` as each page's image is reached.
void WritePdf(const std::string& output, const std::vector<PdfPage>& pages,
              const ToPdfOptions& options, const std::string& grayProfile) {
    vektools::PdfDocument pdf;
    for (const PdfPage& page : pages) {
        pdf.AddPage(page.Embedded(), BytesOf(page), page.g3);
    }
    vektools::PdfMetadata metadata;
    // Authenticity: unless asked, the images are the documents' own coded bytes.
    metadata.imageCoding =
        options.recode == "g4"
            ? "recoded: Group 3 and uncompressed pages coded anew as CCITT Group 4, picture "
              "element for picture element; Group 4 pages as stored"
            : "as stored: each image holds its PDA page's coded bytes (uncompressed pages "
              "Flate-compressed)";
    // Without --title, the first input's name: what an archive's file was called.
    metadata.title = !options.title.empty() ? options.title : NameStem(pages.front().name);
    metadata.author = options.author;
    metadata.subject = options.subject;
    metadata.keywords = options.keywords;
    metadata.producer = std::string("pdatool ") + VEK_PDATOOL_VERSION;
    metadata.time = PdfTime(pages);
    metadata.pdfaGrayProfile = grayProfile;
    pdf.SetMetadata(metadata);
    vektools::OutputFile file(output);
    pdf.Write(file.stream());
    file.Commit();
}

// An uncompressed page as the one strip of a TIFF file, never held: its bytes are read once to
// check them and lay out the file, and again, the same, as the file is written.
void UncompressedToTiff(const Task& task, const vektools::InputDocument& input,
                        vektools::PdaPageReader& reader, const ToTiffOptions& options) {
    const PageDescription d = reader.description();
    vektools::OneStripTiffLayout layout(d, G3Named(options.g3), "to-tiff");
    const PieceCount checked = ReadPieces(
        reader, [&](const uint8_t* bytes, size_t size) { layout.AddStrip(bytes, size); });
    vektools::CheckPageData(d, checked.bytes, "to-tiff");
    const uint64_t rows = static_cast<uint64_t>(d.height) * ((d.width + 7) / 8);
    CheckHeight(task.input, d, UncompressedRowsPast(d, checked.bytes - rows), options.lenient);
    layout.Finish();
    vektools::OutputFile file(task.output);
    file.Write(layout.head().data(), layout.head().size());
    vektools::PdaPageReader again(input.driverName());
    const ToolError changed("to-tiff", task.input + " changed while its TIFF file was written");
    if (!SameDescription(again.description(), d)) {
        throw changed;
    }
    const PieceCount written =
        ReadPieces(again, [&](const uint8_t* bytes, size_t size) { file.Write(bytes, size); });
    if (written.bytes != checked.bytes || written.digest != checked.digest) {
        throw changed;
    }
    file.Write(layout.tail().data(), layout.tail().size());
    file.Commit();
}

} // namespace

int RunToTiff(const ToTiffOptions& options) {
    const std::vector<Task> tasks = PlanTasks(options, ".tif", false);
    if (options.refresh) {
        RefreshUrls(options.files);
    }
    return RunTasks("pdatool to-tiff", tasks, options.jobs,
                    [&](const Task& task, size_t, vektools::Progress* progress) {
                        const vektools::InputDocument input(task.input);
                        vektools::PdaPageReader reader(input.driverName());
                        if (reader.description().compression == vektools::kCompressionNone) {
                            UncompressedToTiff(task, input, reader, options);
                            return;
                        }
                        // A CCITT page is held as coded; its bytes go out unchanged, but only once
                        // they decode cleanly to the page.
                        vektools::PdaPageContents page;
                        page.description = reader.description();
                        page.data = vektools::ReadRest(reader);
                        vektools::CheckPageData(page.description, page.data.size(), "to-tiff");
                        const G3Coding g3 =
                            CheckDecodes(task.input, page, options.g3, options.lenient, progress,
                                         "they are written all the same");
                        vektools::OneStripTiffLayout layout(page.description, g3, "to-tiff");
                        layout.AddStrip(page.data.data(), page.data.size());
                        layout.Finish();
                        vektools::OutputFile file(task.output);
                        file.Write(layout.head().data(), layout.head().size());
                        file.Write(page.data.data(), page.data.size());
                        file.Write(layout.tail().data(), layout.tail().size());
                        file.Commit();
                    });
}

int RunFromTiff(const FromTiffOptions& options) {
    const std::vector<Task> tasks = PlanTasks(options, ".pda", false);
    return RunTasks(
        "pdatool from-tiff", tasks, options.jobs,
        [&](const Task& task, size_t, vektools::Progress* progress) {
            vektools::TiffInput input(task.input, options.page);
            LeftOutNote(task.input, options.page, input.pages());
            const PageDescription& in = input.description();
            const bool ccitt = in.compression == vektools::kCompressionGroup3 ||
                               in.compression == vektools::kCompressionGroup4;
            PageDescription out;
            // Without a choice a Group 3 or 4 file keeps its coding; any other becomes Group 4.
            out.compression = !options.compression.empty() ? CompressionNamed(options.compression)
                              : ccitt                      ? in.compression
                                                           : vektools::kCompressionGroup4;
            out.width = in.width;
            out.height = in.height;
            out.xPosition = in.xPosition;
            out.yPosition = in.yPosition;
            out.xResolution = out.yResolution = ResolutionFor(task.input, input);
            CheckFits(out);
            vektools::CheckPicture(out, "from-tiff");
            const uint32_t faultLimit = options.lenient ? 0 : 1;
            vektools::DecodeOutcome outcome;
            const auto refuseDamage = [&] {
                if (outcome.faults > 0 && !options.lenient) {
                    throw ToolError("read", "the image data does not decode cleanly (" +
                                                outcome.firstFault +
                                                "); --lenient converts it all the same");
                }
            };
            // The page goes into the output as it is made; an output not committed is removed.
            std::unique_ptr<vektools::OutputFile> file;
            std::unique_ptr<vektools::PdaPageWriter> writer;
            const auto begin = [&] {
                file.reset(new vektools::OutputFile(task.output));
                writer.reset(new vektools::PdaPageWriter(*file, out));
            };
            if (input.CopyableStrip() && in.compression == out.compression) {
                // The bytes go in as they are, bit order included, once they decode cleanly.
                out.fillOrder = in.fillOrder;
                outcome = input.ReadRows({}, faultLimit, progress);
                refuseDamage();
                begin();
                input.CopyRawStrip(
                    [&](const uint8_t* bytes, size_t size) { writer->Write(bytes, size); });
            } else {
                out.fillOrder = 1; // coded anew, in the bit order every reader takes first
                begin();
                vektools::PageEncoder encoder(
                    out.width, out.height, out.compression, out.fillOrder, G3Named(options.g3),
                    [&](const uint8_t* bytes, size_t size) { writer->Write(bytes, size); });
                outcome = input.ReadRows([&](uint32_t, const uint8_t* row) { encoder.AddRow(row); },
                                         faultLimit, progress);
                refuseDamage();
                encoder.Finish();
            }
            if (outcome.faults > 0) {
                ReportWarning(task.input, "the image data has coding faults (" +
                                              outcome.firstFault + "); converted all the same");
            }
            writer->Finish();
            file->Commit();
        });
}

int RunRender(const RenderOptions& options) {
    const std::vector<Task> tasks = PlanTasks(options, ".png", false);
    if (options.refresh) {
        RefreshUrls(options.files);
    }
    return RunTasks(
        "pdatool render", tasks, options.jobs,
        [&](const Task& task, size_t, vektools::Progress* progress) {
            const vektools::InputDocument input(task.input);
            vektools::PdaPageReader reader(input.driverName());
            const PageDescription& d = reader.description();
            vektools::CheckPicture(d, "decode");
            if (d.compression == vektools::kCompressionNone) {
                // Its rows are its bytes: they go to the PNG file as they are read.
                vektools::OutputFile file(task.output);
                vektools::PngWriter png(file.stream(), d.width, d.height, options.scale,
                                        d.xResolution, d.yResolution);
                const uint64_t after = vektools::ReadUncompressedRows(
                    reader, [&](uint32_t, const uint8_t* row) { png.AddRow(row); }, progress,
                    "decode");
                CheckHeight(task.input, d, UncompressedRowsPast(d, after), options.lenient);
                png.Finish();
                file.Commit();
                return;
            }
            vektools::PdaPageContents page;
            page.description = d;
            page.data = vektools::ReadRest(reader);
            vektools::CheckPageData(d, page.data.size(), "decode");
            const G3Coding g3 = ChooseVariant(task.input, page, options.g3, options.lenient);
            vektools::OutputFile file(task.output);
            vektools::PngWriter png(file.stream(), d.width, d.height, options.scale, d.xResolution,
                                    d.yResolution);
            const vektools::DecodeOutcome outcome = vektools::DecodeRows(
                d, page.data, g3, [&](uint32_t, const uint8_t* row) { png.AddRow(row); },
                options.lenient ? 0 : 1, progress);
            if (outcome.faults > 0 && !options.lenient) {
                throw Undecodable(outcome);
            }
            if (outcome.faults > 0) {
                ReportWarning(task.input, "the page data has coding faults (" + outcome.firstFault +
                                              "); rows that do not decode are left white");
            }
            CheckHeight(task.input, d, vektools::RowsPastHeight(d, page.data, g3, d.height),
                        options.lenient);
            png.Finish();
            file.Commit();
        });
}

int RunToPdf(const ToPdfOptions& options) {
    const bool combined = options.outputDir.empty();
    const std::vector<Task> tasks = PlanTasks(options, ".pdf", true);
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        const std::string text = epoch;
        if (text.empty() || text.size() > 15 ||
            text.find_first_not_of("0123456789") != std::string::npos) {
            throw UsageError("SOURCE_DATE_EPOCH is not a count of seconds: '" + text + "'");
        }
    }
    std::string grayProfile;
    if (options.pdfa) {
        try {
            const std::vector<uint8_t> bytes = vektools::ReadLocalBytes(VEK_GRAY_ICC_PROFILE);
            grayProfile.assign(bytes.begin(), bytes.end());
        } catch (const ToolError& e) {
            ReportError(VEK_GRAY_ICC_PROFILE, e.operation(),
                        std::string(e.what()) +
                            " (the gray ICC profile of PDF/A output intents, from Debian's "
                            "icc-profiles-free)");
            return kExitFailed;
        }
    }
    if (options.refresh) {
        RefreshUrls(options.files);
    }
    if (!combined) {
        return RunTasks("pdatool to-pdf", tasks, options.jobs,
                        [&](const Task& task, size_t, vektools::Progress* progress) {
                            WritePdf(task.output, {PreparePdfPage(task.input, options, progress)},
                                     options, grayProfile);
                        });
    }
    // One document of every page: written only when every input gave its page.
    std::vector<PdfPage> pages(tasks.size());
    const int status = RunTasks("pdatool to-pdf", tasks, options.jobs,
                                [&](const Task& task, size_t index, vektools::Progress* progress) {
                                    pages[index] = PreparePdfPage(task.input, options, progress);
                                });
    if (status != kExitOk) {
        ReportError(tasks.front().output, "to-pdf", "not written: every input must give its page");
        return status;
    }
    try {
        WritePdf(tasks.front().output, pages, options, grayProfile);
    } catch (const ToolError& e) {
        ReportError(tasks.front().output, e.operation(), e.what());
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace pdatool
