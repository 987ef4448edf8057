// test_support.h - small helpers shared by the tests: UTF-16 literals, scratch files, the
// status names for messages.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vekpda.h"

namespace vektest {

using WString = std::basic_string<VekWChar>;

// UTF-8 to UTF-16, for test names and texts.
inline WString Wide(const std::string& utf8) {
    WString out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        ++i;
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<VekWChar>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<VekWChar>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<VekWChar>(cp));
        }
    }
    return out;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool FileExists(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in.good();
}

// Wine run as root leaves the read-only attribute to the kernel, which lets root write such
// files; Windows (and the POSIX layer) refuse. True when that is the case for this file.
// VEK_TESTS_UNDER_WINE comes from the build of every test.
inline bool ReadOnlyIgnoredHere(const std::string& path) {
    if (!VEK_TESTS_UNDER_WINE) {
        return false;
    }
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    return probe.good();
}

} // namespace vektest
