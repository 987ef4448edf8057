// name_lists.cpp - input names read from a list (--files-from), as find writes them: one a
// line, or each ended by a NUL byte (--null). It is how more names reach pdatool than an
// argument list holds.
#include <algorithm>

#include "commands.h"
#include "tool_error.h"
#include "tool_files.h"

namespace pdatool {

void AddListedNames(std::vector<std::string>& files, const NameList& list) {
    if (list.from.empty()) {
        if (files.empty()) {
            throw UsageError("no input is named (name FILE..., or --files-from LIST)");
        }
        return;
    }
    const bool fromStandardInput = list.from == vektools::kStandardStreamName;
    if (fromStandardInput && std::count(files.begin(), files.end(), list.from) > 0) {
        throw UsageError("- (standard input) holds the list of names and cannot be an input too");
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = vektools::ReadLocalBytes(list.from);
    } catch (const vektools::ToolError& e) {
        throw UsageError("--files-from " + list.from + ": " + e.operation() + ": " + e.what());
    }
    const char end = list.null ? '\0' : '\n';
    if (!list.null && std::find(bytes.begin(), bytes.end(), '\0') != bytes.end()) {
        throw UsageError("--files-from " + list.from +
                         ": a line holds a NUL byte, which no name can; NUL-separated names "
                         "need --null");
    }
    // Names are bytes, taken exactly: a carriage return or a space is part of the name. Empty
    // entries (a blank line, the separator after the last name) name nothing and are passed over.
    const auto* at = reinterpret_cast<const char*>(bytes.data());
    const char* const stop = at + bytes.size();
    while (at < stop) {
        const char* next = std::find(at, stop, end);
        if (next > at) {
            files.emplace_back(at, next);
            if (fromStandardInput && files.back() == vektools::kStandardStreamName) {
                throw UsageError("- (standard input) holds the list of names and cannot be an "
                                 "input too");
            }
        }
        at = next + (next < stop ? 1 : 0);
    }
    if (files.empty()) {
        throw UsageError("--files-from " + list.from + " names no input");
    }
}

} // namespace pdatool
