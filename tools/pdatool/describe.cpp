// describe.cpp - info and verify: each document read through the driver's entries, described
// in text or JSON, or only checked.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "page_codec.h"
#include "pda_documents.h"
#include "progress.h"
#include "status_names.h"
#include "tool_error.h"

namespace pdatool {

namespace {

using vektools::PageDescription;
using vektools::PdaPageContents;
using vektools::ToolError;

// A length in inches with at most three decimals, trailing zeros dropped; "null" without a
// resolution.
std::string Inches(uint32_t elements, uint32_t dpi) {
    if (dpi == 0) {
        return "null";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(elements) / dpi);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') {
        s.pop_back();
    }
    return s;
}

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

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void PrintText(std::ostream& out, const std::string& name, const PdaPageContents& page) {
    const PageDescription& d = page.description;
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
        << "  data         " << page.data.size() << " bytes in " << page.blocks << " blocks\n";
}

std::string JsonObject(const std::string& name, const PdaPageContents& page) {
    const PageDescription& d = page.description;
    std::ostringstream o;
    o << "  {\"file\": " << JsonString(name) << ",\n"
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
      << "   \"data\": {\"bytes\": " << page.data.size() << ", \"blocks\": " << page.blocks << "}}";
    return o.str();
}

std::string JsonError(const std::string& name, const ToolError& e) {
    std::ostringstream o;
    o << "  {\"file\": " << JsonString(name)
      << ",\n   \"error\": {\"operation\": " << JsonString(e.operation()) << ", ";
    const char* statusName = vektools::StatusName(e.status());
    if (e.status() != 0 && statusName != nullptr) {
        o << "\"status\": " << JsonString(statusName) << ", \"code\": " << e.status();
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
    int exit = kExitOk;
    vektools::Progress progress("pdatool info");
    std::vector<std::string> objects;
    bool described = false; // a blank line goes between two descriptions
    for (size_t i = 0; i < options.files.size(); ++i) {
        const std::string& name = options.files[i];
        try {
            const PdaPageContents page = vektools::ReadPdaPage(name, true);
            progress.Done();
            if (options.json) {
                objects.push_back(JsonObject(name, page));
            } else {
                if (described) {
                    std::cout << '\n';
                }
                PrintText(std::cout, name, page);
                described = true;
            }
        } catch (const ToolError& e) {
            progress.Done();
            ReportError(name, e.operation(), e.what());
            objects.push_back(JsonError(name, e));
            exit = kExitFailed;
        }
        progress.Update(i + 1, options.files.size(), "files");
    }
    if (options.json) {
        std::cout << "[\n";
        for (size_t i = 0; i < objects.size(); ++i) {
            std::cout << objects[i] << (i + 1 < objects.size() ? ",\n" : "\n");
        }
        std::cout << "]\n";
    }
    return exit;
}

int RunVerify(const VerifyOptions& options) {
    int exit = kExitOk;
    vektools::Progress progress("pdatool verify");
    for (size_t i = 0; i < options.files.size(); ++i) {
        const std::string& name = options.files[i];
        try {
            const PdaPageContents page = vektools::ReadPdaPage(name, false);
            progress.Done();
            if (!options.quiet) {
                std::cout << name << ": ok, " << page.data.size() << " bytes of page data\n";
            }
        } catch (const ToolError& e) {
            progress.Done();
            ReportError(name, e.operation(), e.what());
            exit = kExitFailed;
        }
        progress.Update(i + 1, options.files.size(), "files");
    }
    return exit;
}

} // namespace pdatool
