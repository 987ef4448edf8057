// utf8_text.cpp - UTF-8 checked by its own rules, and made of any bytes.
#include "utf8_text.h"

#include <cstdio>

namespace vektools {

size_t Utf8Length(const std::string& text, size_t at) {
    // Past the end reads as 0, which is no continuation byte, so a character cut off by the end of
    // the text yields 0.
    const auto byte = [&](size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    const unsigned lead = byte(0);
    const auto follows = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
    if (lead < 0x80) {
        return 1;
    }
    // C0 and C1 could only start overlong forms: C1 BF would be U+007F.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return follows(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned second = byte(1);
        // E0 9F BF would be U+07FF, which fits two bytes; ED A0 80 would be U+D800, the first
        // surrogate.
        const bool fits = lead == 0xE0 ? second >= 0xA0 : lead == 0xED ? second < 0xA0 : true;
        return follows(1) && fits && follows(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned second = byte(1);
        // F0 8F BF BF would be U+FFFF, overlong; F4 90 80 80 would be U+110000.
        const bool fits = lead == 0xF0 ? second >= 0x90 : lead == 0xF4 ? second < 0x90 : true;
        return follows(1) && fits && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

bool IsUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8Length(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string ValidUtf8(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8Length(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Steps one byte only, so a valid character right after a bad byte survives; a cut-off
            // E2 82 becomes two U+FFFD.
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::string ShortDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string s = text;
    // The point stops the trimming: 300.0000 becomes "300." and keeps its whole-number zeros.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') {
        s.pop_back();
    }
    return s;
}

} // namespace vektools
