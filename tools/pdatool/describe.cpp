// describe.cpp - info and verify: each document read through the driver's entries, described
// in text or JSON, or only checked.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "page_codec.h"
#include "pda_documents.h"
#include "progress.h"
#include "layout_walk.h"
#include "vekpda.h"
#include "status_names.h"
#include "tool_error.h"
#include "tool_files.h"
#include "utf8_text.h"

namespace pdatool {

namespace {

using vektools::PageDescription;
using vektools::PdaPageContents;
using vektools::ToolError;

// A length in inches with at most three decimals, trailing zeros dropped; "null" without a
// resolution.
std::string Inches(uint32_t elements, uint32_t dpi) {
    // Both JsonObject and PrintText insert the result unquoted, so "null" becomes a JSON null.
    // Dividing by a zero dpi would give "inf" or "nan" instead, and neither is a JSON number.
    if (dpi == 0) {
        return "null";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(elements) / dpi);
    std::string s = text;
    // The point stops the erase, so zeros of the whole part survive: 2550 at 300 dpi goes from
    // "8.500" to "8.5", and 3000 at 300 dpi from "10.000" to "10.", which then loses its point. A
    // length of 0 ends as "0".
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') {
        s.pop_back();
    }
    return s;
}

// Callers print the number beside this text, so a value that falls to "unknown" can still be read
// in the output.
const char* FillOrderText(uint32_t fillOrder) {
    switch (fillOrder) {
    case 1:
        return "most significant bit first";
    case 2:
        return "least significant bit first";
    default:
        return "unknown";
    }
}

// A JSON string, valid UTF-8 whatever the text: a byte that begins no UTF-8 character becomes
// U+FFFD (the exact bytes of a name go beside it, in hex).
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const auto u = static_cast<unsigned char>(text[at]);
        const size_t length = vektools::Utf8Length(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        if (u == '"' || u == '\\') {
            out += '\\';
            out += text[at];
        } else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out + "\"";
}

// "file" and, for a name that is not UTF-8, "file_bytes": the name's bytes in hex.
std::string JsonName(const std::string& name) {
    std::string out = "\"file\": " + JsonString(name);
    if (!vektools::IsUtf8(name)) {
        out += ", \"file_bytes\": \"";
        for (const char c : name) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
            out += hex;
        }
        out += '"';
    }
    return out;
}

// A page as info shows it: the driver's description, the count of its data bytes and the
// layout's count of blocks.
struct Described {
    PageDescription description;
    uint64_t dataBytes = 0;
    size_t blocks = 0;
};

Described Describe(const std::string& name) {
    const vektools::InputDocument input(name);
    Described d;
    {
        // The data is read to its end marker and counted, never held.
        vektools::PdaPageReader reader(input.driverName());
        d.description = reader.description();
        d.dataBytes = reader.Skip();
        reader.Close();
    }
    const vektools::LayoutScan scan = vektools::WalkPdaLayout(input.driverName());
    if (scan.status != VEK_OK || scan.records.empty()) {
        throw ToolError::Status("scan", scan.status);
    }
    d.blocks = scan.records.back().blocks.size();
    return d;
}

void PrintText(std::ostream& out, const std::string& name, const Described& described) {
    const PageDescription& d = described.description;
    out << name << '\n'
        << "  compression  " << vektools::CompressionName(d.compression) << " (" << d.compression
        << ")\n"
        << "  position     " << d.xPosition << ", " << d.yPosition << " picture elements ("
        << Inches(d.xPosition, d.xResolution) << ", " << Inches(d.yPosition, d.yResolution)
        << " in)\n"
        << "  size         " << d.width << " x " << d.height << " picture elements ("
        << Inches(d.width, d.xResolution) << " x " << Inches(d.height, d.yResolution) << " in)\n"
        << "  resolution   " << d.xResolution << " x " << d.yResolution << " dpi\n"
        << "  fill order   " << d.fillOrder << " (" << FillOrderText(d.fillOrder) << ")\n"
        << "  data         " << described.dataBytes << " bytes in " << described.blocks
        << " blocks\n";
}

std::string JsonObject(const std::string& name, const Described& described) {
    const PageDescription& d = described.description;
    std::ostringstream o;
    o << "  {" << JsonName(name) << ",\n"
      << "   \"compression\": {\"name\": " << JsonString(vektools::CompressionName(d.compression))
      << ", \"code\": " << d.compression << "},\n"
      << "   \"position\": {\"x\": " << d.xPosition << ", \"y\": " << d.yPosition
      << ", \"x_inches\": " << Inches(d.xPosition, d.xResolution)
      << ", \"y_inches\": " << Inches(d.yPosition, d.yResolution) << "},\n"
      << "   \"size\": {\"width\": " << d.width << ", \"height\": " << d.height
      << ", \"width_inches\": " << Inches(d.width, d.xResolution)
      << ", \"height_inches\": " << Inches(d.height, d.yResolution) << "},\n"
      << "   \"resolution\": {\"x\": " << d.xResolution << ", \"y\": " << d.yResolution << "},\n"
      << "   \"fill_order\": " << d.fillOrder << ",\n"
      << "   \"data\": {\"bytes\": " << described.dataBytes << ", \"blocks\": " << described.blocks
      << "}}";
    return o.str();
}

std::string JsonError(const std::string& name, const ToolError& e) {
    std::ostringstream o;
    o << "  {" << JsonName(name) << ",\n   \"error\": {\"operation\": " << JsonString(e.operation())
      << ", ";
    const char* statusName = vektools::StatusName(e.status());
    if (e.status() != 0 && statusName != nullptr) {
        o << "\"status\": " << JsonString(statusName) << ", \"code\": " << e.status();
        if (e.what() != vektools::StatusText(e.status())) {
            o << ", \"message\": " << JsonString(e.what()); // the system's reason
        }
    } else if (e.status() != 0) {
        o << "\"status\": null, \"code\": " << e.status();
    } else {
        o << "\"message\": " << JsonString(e.what());
    }
    o << "}}";
    return o.str();
}

} // namespace

int RunInfo(const InfoOptions& options) {
    if (options.refresh) {
        RefreshUrls(options.files);
    }
    int exit = kExitOk;
    vektools::Progress progress("pdatool info", "files");
    const ReportedProgress reported(&progress);
    std::vector<std::string> objects;
    bool described = false; // a blank line goes between two descriptions
    for (size_t i = 0; i < options.files.size(); ++i) {
        const std::string& name = options.files[i];
        try {
            const Described page = Describe(name);
            progress.Clear();
            if (options.json) {
                objects.push_back(JsonObject(name, page));
            } else {
                std::ostringstream text;
                if (described) {
                    text << '\n';
                }
                PrintText(text, name, page);
                PrintOut(text.str());
                described = true;
            }
        } catch (const ToolError& e) {
            ReportError(name, e.operation(), e.what());
            objects.push_back(JsonError(name, e));
            exit = kExitFailed;
        }
        progress.Update(i + 1, options.files.size());
    }
    progress.Done();
    if (options.json) {
        PrintOut("[\n");
        for (size_t i = 0; i < objects.size(); ++i) {
            PrintOut(objects[i] + (i + 1 < objects.size() ? ",\n" : "\n"));
        }
        PrintOut("]\n");
    }
    return exit;
}

namespace {

// A page the driver reads is still damaged when its framing is one no writer makes or its
// data does not decode to the page's height.
void CheckFraming(const std::string& driverName) {
    const vektools::LayoutScan scan = vektools::WalkPdaLayout(driverName);
    if (scan.status != VEK_OK || scan.records.empty()) {
        throw ToolError::Status("scan", scan.status);
    }
    const vektools::LayoutRecord& record = scan.records.back();
    for (const vektools::LayoutBlock& block : record.blocks) {
        if (!block.badField.empty()) {
            const size_t bad = record.BadLengthFields();
            throw ToolError("scan", std::to_string(bad) + " block length field" +
                                        (bad == 1 ? " is" : "s are") +
                                        " not four digits (the first at offset " +
                                        std::to_string(block.offset) + ")");
        }
    }
    if (scan.trailingBytes > 0) {
        throw ToolError("scan", std::to_string(scan.trailingBytes) +
                                    " bytes follow the end of the document");
    }
}

// A page's data that decodes cleanly to its height; a warning for bytes after its coded image.
void CheckDecoding(const std::string& name, const PdaPageContents& page) {
    const PageDescription& d = page.description;
    vektools::CheckPageData(d, page.data.size(), "decode");
    vektools::DecodeOutcome outcome;
    vektools::G3Coding g3 = vektools::G3Coding::OneDimensional;
    if (d.compression == vektools::kCompressionGroup3) {
        const vektools::G3Choice choice = vektools::ChooseG3Coding(d, page.data, true);
        outcome = choice.decoded;
        g3 = choice.coding;
    } else {
        outcome = vektools::DecodeRows(d, page.data, g3, {}, 1);
    }
    if (outcome.faults > 0) {
        throw ToolError("decode", "the page data does not decode cleanly to its " +
                                      std::to_string(d.height) + " rows (" + outcome.firstFault +
                                      ")");
    }
    // Data that goes on decoding past the header's height is a page the header cuts short.
    const uint32_t past = vektools::RowsPastHeight(d, page.data, g3, d.height);
    if (past > 0) {
        throw ToolError("decode", "the page data decodes to at least " +
                                      std::to_string(d.height + past) +
                                      " rows, more than the header's " + std::to_string(d.height));
    }
    // libtiff does not say where its decoder stopped: the end marker does, or the fewest bytes
    // that decode to the height.
    const vektools::CodedEnd end = vektools::FindCodedEnd(d, page.data, g3);
    if (end.after > 0) {
        const std::string where = !end.marked ? "the coded image's last row"
                                  : d.compression == vektools::kCompressionGroup4
                                      ? "the coded image's end (EOFB)"
                                      : "the coded image's end (RTC)";
        ReportWarning(name, std::to_string(end.after) + " bytes follow " + where +
                                " inside the page data, from offset " + std::to_string(end.end));
    }
}

// Checks one document; the count of its page data bytes. An uncompressed page is read a row
// at a time, never held; a CCITT page is held as coded.
uint64_t VerifyDocument(const std::string& name, const std::string& driverName) {
    // The driver's own read comes first, then the framing, then the decoding.
    vektools::PdaPageReader reader(driverName);
    const PageDescription d = reader.description();
    if (d.compression == vektools::kCompressionNone && d.width > 0) {
        uint64_t after = 0;
        try {
            after = vektools::ReadUncompressedRows(reader, {}, nullptr, "decode");
        } catch (const ToolError& e) {
            if (e.operation() == "decode") {
                CheckFraming(driverName);
            }
            throw;
        }
        CheckFraming(driverName);
        vektools::CheckPicture(d, "decode");
        const uint64_t stride = (static_cast<uint64_t>(d.width) + 7) / 8;
        if (after >= stride) {
            throw ToolError("decode", "the page data holds at least " +
                                          std::to_string(d.height + after / stride) +
                                          " rows, more than the header's " +
                                          std::to_string(d.height));
        }
        if (after > 0) {
            ReportWarning(name, std::to_string(after) +
                                    " bytes follow the last row inside the page data");
        }
        return stride * d.height + after;
    }
    PdaPageContents page;
    page.description = d;
    page.data = vektools::ReadRest(reader);
    CheckFraming(driverName);
    CheckDecoding(name, page);
    return page.data.size();
}

} // namespace

int RunVerify(const VerifyOptions& options) {
    if (options.refresh) {
        RefreshUrls(options.files);
    }
    int exit = kExitOk;
    vektools::Progress progress("pdatool verify", "files");
    const ReportedProgress reported(&progress);
    for (size_t i = 0; i < options.files.size(); ++i) {
        const std::string& name = options.files[i];
        try {
            const vektools::InputDocument input(name);
            const uint64_t bytes = VerifyDocument(name, input.driverName());
            if (!options.quiet) {
                progress.Clear();
                PrintOut(name + ": ok, " + std::to_string(bytes) + " bytes of page data\n");
            }
        } catch (const ToolError& e) {
            ReportError(name, e.operation(), e.what());
            exit = kExitFailed;
        }
        progress.Update(i + 1, options.files.size());
    }
    return exit;
}

} // namespace pdatool
