// pda_text.h - building PDA stream bytes by hand for tests: header lines in the short and long
// forms, framed blocks, extension blocks and the end markers.
#pragma once

#include <cstdint>
#include <string>

namespace vektest {

constexpr char kEndOfPage = '\x0b';
constexpr char kFormFeed = '\x0c';

// value as `count` zero-padded decimal digits (its lowest ones when it has more).
inline std::string Digits(uint64_t value, int count) {
    std::string out(static_cast<size_t>(count), '0');
    for (int i = count - 1; i >= 0; --i, value /= 10) {
        out[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    }
    return out;
}

// The stored fields of a header line, in 1/1200 inch.
struct StoredFields {
    char kind;
    uint32_t x, y, width, height;
    uint32_t divisor;
    char fill;
};

// The 25-character line proper the writer makes: kind, four 5-digit fields, "0", divisor, fill.
inline std::string ShortLine(const StoredFields& f) {
    return std::string(1, f.kind) + Digits(f.x, 5) + Digits(f.y, 5) + Digits(f.width, 5) +
           Digits(f.height, 5) + "0" + Digits(f.divisor, 2) + std::string(1, f.fill);
}

// A line proper of `length` (26 to 60) characters: positions 21-22 hold `ignored`, the divisor
// stands at 23-24, the fill digit at 25, and digits 26 on are filler.
inline std::string LongLine(const StoredFields& f, int length, const char* ignored = "00") {
    std::string line = std::string(1, f.kind) + Digits(f.x, 5) + Digits(f.y, 5) +
                       Digits(f.width, 5) + Digits(f.height, 5) + ignored + Digits(f.divisor, 2) +
                       std::string(1, f.fill);
    for (int i = 26; i < length; ++i) {
        line += static_cast<char>('0' + i % 10);
    }
    return line;
}

// A framed data block: four length digits, then the bytes.
inline std::string Block(const std::string& bytes) {
    return Digits(bytes.size(), 4) + bytes;
}

// An extension block of a header line.
inline std::string Extension(const std::string& content) {
    return "," + Digits(content.size(), 4) + content;
}

} // namespace vektest
