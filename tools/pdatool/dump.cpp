// dump.cpp - dump: the stored layout of one document, record by record, as the driver's layout
// walk found it, up to the fault that stopped it.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "layout_walk.h"
#include "vekpda.h"
#include "pda_documents.h"
#include "status_names.h"
#include "tool_error.h"
#include "tool_files.h"

namespace pdatool {

namespace {

using vektools::ToolError;

// Bytes between quotes: printable ASCII as it is, everything else as \xNN.
std::string Quoted(const std::string& bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        // Plain char may be signed: without the cast a byte such as 0xE9 could turn negative and
        // widen to ffffffe9 under %02x, too long for the buffer.
        const auto u = static_cast<unsigned char>(c);
        // The quote and the backslash are escaped as well, as \x22 and \x5c, so a quote inside the
        // bytes can't be taken for the closing one, nor a stored backslash for an escape.
        if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        }
    }
    return out + "\"";
}

// Only 1 takes the singular: 0 gives "0 blocks", 1 gives "1 block".
std::string Counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

const char* KindText(char kind) {
    switch (kind) {
    case '0':
        return "uncompressed page";
    case '1':
        return "CCITT Group 3 page";
    case '2':
        return "CCITT Group 4 page";
    case '3':
        return "passed over";
    default:
        return "not a kind";
    }
}

// The digit groups of a header line long enough to carry a description, as stored: positions
// and sizes in 1/1200 inch, which the divisor turns into picture elements.
void PrintFields(std::ostream& out, const std::string& line) {
    // The short form's last field, the fill digit, is at index 24, so 25 characters are the fewest
    // that hold them all; a shorter line prints no fields.
    if (line.size() < 25) {
        return;
    }
    // The four five-digit groups fill indexes 1 to 20 in both forms. At 25 characters the divisor
    // is at 22 and 23 and the fill digit at 24; from 26 on they are at 23 and 24, and at 25.
    const bool longForm = line.size() >= 26; // the divisor and fill digit stand one later
    out << "    fields: x " << line.substr(1, 5) << ", y " << line.substr(6, 5) << ", width "
        << line.substr(11, 5) << ", height " << line.substr(16, 5) << ", divisor "
        << line.substr(longForm ? 23 : 22, 2) << ", fill digit " << line[longForm ? 25 : 24]
        << '\n';
}

// The form feed is tested before the line, since such a record has no header line and would
// otherwise pass for the end of the stream. The empty-line branch returns, which also makes
// line[0] valid in the last branch.
void PrintRecord(std::ostream& out, const vektools::LayoutRecord& r) {
    if (r.formFeed) {
        out << "record at " << r.offset << ": form feed, a page without a header line\n";
    } else if (r.line.empty()) {
        out << "record at " << r.offset << ": the stream ends here\n";
        return;
    } else {
        // This is the character as stored; the wording after it comes from r.kind, and a kind of 0
        // adds none.
        out << "record at " << r.offset << ": kind " << r.line[0];
        if (r.markedSkip) {
            out << ", marked \"ZP\": passed over";
        } else if (r.kind != 0) {
            out << ", " << KindText(r.kind);
        }
        out << '\n';
        out << "  header line " << Quoted(r.line) << " ("
            << Counted(r.line.size(), "character", "characters") << ")\n";
        if (r.IsPage()) {
            PrintFields(out, r.line);
        }
    }
    for (const vektools::LayoutExtension& e : r.extensions) {
        // The length is the block's own, while the content may hold fewer bytes; the dots mark
        // that the quoted bytes are not the whole block.
        out << "  extension block at " << e.offset << ": "
            << Counted(static_cast<size_t>(e.length), "byte", "bytes") << ' ' << Quoted(e.content)
            << (static_cast<size_t>(e.length) > e.content.size() ? "..." : "") << '\n';
    }
    // Offsets are negative when the walk found no such mark, so 0 still counts as a position.
    if (r.lineFeed >= 0) {
        out << "  end of header (LF) at " << r.lineFeed << '\n';
    }
    // Kind '3' is included, so a passed-over record lists its blocks too. Without this test, a
    // record cut off in its header would show "0 blocks, 0 bytes" as if its data had been reached.
    const bool headerRead = r.formFeed || (r.lineFeed >= 0 && r.kind >= '0' && r.kind <= '3');
    if (!headerRead) {
        return; // the walk stopped in the header
    }
    out << "  data: " << Counted(r.blocks.size(), "block", "blocks") << ", "
        << Counted(static_cast<size_t>(r.dataBytes), "byte", "bytes") << '\n';
    for (const vektools::LayoutBlock& b : r.blocks) {
        out << "    block at " << b.offset << ": "
            << Counted(static_cast<size_t>(b.length), "byte", "bytes");
        if (!b.badField.empty()) {
            out << " (length field " << Quoted(b.badField) << " is not four digits)";
        }
        out << '\n';
    }
    if (r.endOfPage >= 0) {
        out << "  end of page data at " << r.endOfPage << '\n';
    }
}

void PrintLayout(std::ostream& out, const std::string& name, const vektools::LayoutScan& scan) {
    out << name << ": " << scan.streamLength << " bytes\n";
    for (const vektools::LayoutRecord& record : scan.records) {
        PrintRecord(out, record);
    }
    // The records come first, so those found before the fault are still shown; the end and
    // trailing lines apply only to a walk that succeeded.
    if (scan.status != VEK_OK) {
        out << "stopped at " << scan.statusOffset << ": " << vektools::StatusText(scan.status)
            << '\n';
        return;
    }
    if (scan.endOfDocument >= 0) {
        out << "end of document at " << scan.endOfDocument << '\n';
    }
    if (scan.trailingBytes > 0) {
        out << scan.trailingBytes << " bytes after the page, not read\n";
    }
}

} // namespace

int RunDump(const DumpOptions& options) {
    if (options.refresh) {
        RefreshUrls({options.file});
    }
    vektools::LayoutScan scan;
    try {
        const vektools::InputDocument input(options.file);
        scan = vektools::WalkPdaLayout(input.driverName());
        // A negative length is itself a status code, hence its use as both text and status. The
        // test must precede PrintLayout, which would print it as a byte count.
        if (scan.streamLength < 0) {
            throw ToolError("dump",
                            "the stream cannot be positioned, so its layout cannot be "
                            "shown (" +
                                vektools::StatusText(scan.streamLength) + ")",
                            scan.streamLength);
        }
        std::ostringstream layout;
        PrintLayout(layout, options.file, scan);
        PrintOut(layout.str());
        // The layout is already printed here, so a faulty document gives both its partial dump and
        // a failed exit.
        if (scan.status != VEK_OK) {
            ReportError(options.file, "dump",
                        vektools::StatusText(scan.status) + " at offset " +
                            std::to_string(scan.statusOffset));
            return kExitFailed;
        }
        // The walk judges the layout only; whether the header describes a page is the driver's.
        try {
            vektools::PdaPageReader reader(input.driverName());
            const uint64_t bytes = reader.Skip(); // counted, never held
            reader.Close();
            PrintOut("the driver reads the page: " + std::to_string(bytes) + " bytes of data\n");
        } catch (const ToolError& e) {
            // A refusal is caught here as part of the answer: the exit stays kExitOk, where the
            // outer catch would have reported an error and failed.
            PrintOut("the driver refuses it: " + e.operation() + ": " + e.what() + '\n');
        }
    } catch (const ToolError& e) {
        ReportError(options.file, e.operation(), e.what());
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace pdatool
