// text_convert.cpp - UTF-16 and ANSI code page conversions through the platform, into locked
// global blocks, and the string-level forms built on them.
#include "host/text_convert.h"

#include <algorithm>
#include <cstring>

#include "host/vek_exception.h"
#include "platform.h"
#include "vekpda.h"

size_t WideLength(const VekWChar* text) {
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

char* WideToAnsi(const VekWChar* text) {
    const int count = static_cast<int>(WideLength(text) + 1); // the terminator too
    const int bytes = plat::WideToAnsiCodePage(text, count, nullptr, 0);
    if (bytes <= 0) {
        return nullptr;
    }
    char* block = static_cast<char*>(plat::GlobalTextAllocate(static_cast<size_t>(bytes)));
    if (block == nullptr) {
        return nullptr;
    }
    if (plat::WideToAnsiCodePage(text, count, block, bytes) <= 0) {
        plat::GlobalTextRelease(block);
        return nullptr;
    }
    return block;
}

VekWChar* AnsiToWide(const char* text) {
    const int count = static_cast<int>(std::strlen(text) + 1);
    const int units = plat::AnsiCodePageToWide(text, count, nullptr, 0);
    if (units <= 0) {
        return nullptr;
    }
    auto* block = static_cast<VekWChar*>(
        plat::GlobalTextAllocate(static_cast<size_t>(units) * sizeof(VekWChar)));
    if (block == nullptr) {
        return nullptr;
    }
    if (plat::AnsiCodePageToWide(text, count, block, units) <= 0) {
        plat::GlobalTextRelease(block);
        return nullptr;
    }
    return block;
}

int32_t FreeConverted(void* text) {
    plat::GlobalTextRelease(text);
    return 0;
}

std::string ToNarrowString(const WideString& text) {
    // The conversion ends at the first NUL: the text itself, without a copy up to it.
    ConvertedText<char> converted(WideToAnsi(text.c_str()));
    if (converted.get() == nullptr) {
        throw VekException{ERR_NO_MEMORY};
    }
    return std::string(converted.get());
}

WideString ToWideString(const std::string& text) {
    return ToWideString(text.data(), text.size());
}

WideString ToWideString(const char* text, size_t count) {
    // Up to the first terminator, as converted.
    const auto* nul = static_cast<const char*>(std::memchr(text, 0, count));
    const char* end = nul != nullptr ? nul : text + count;
    // Every ANSI code page keeps the bytes below 0x80 as they are in UTF-16: such a text, the
    // usual file name, is widened without the system's conversion.
    if (std::all_of(text, end, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return WideString(text, end);
    }
    const std::string terminated(text, end);
    ConvertedText<VekWChar> converted(AnsiToWide(terminated.c_str()));
    if (converted.get() == nullptr) {
        throw VekException{ERR_NO_MEMORY};
    }
    return WideString(converted.get());
}
