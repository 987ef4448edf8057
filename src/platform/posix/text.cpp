// text.cpp - text conversion of the POSIX platform layer, whose ANSI code page is UTF-8 with
// escaped bytes, and the UTF-16 names of files as byte paths; only generic POSIX code.
//
// File names on POSIX are bytes, not always UTF-8. So that every byte string survives the trip
// to UTF-16 and back, a byte that is not part of well-formed UTF-8 becomes the lone surrogate
// U+DC00 + byte (U+DC80 to U+DCFF), and such a lone surrogate becomes that byte again. ASCII is
// never escaped, so no escape can make a slash or a NUL.
#include <climits>
#include <new>

#include "posix_internal.h"

namespace plat {
namespace {

constexpr VekWChar kDefaultChar = u'?';
constexpr uint32_t kEscapeBase = 0xDC00; // + a byte of 0x80 to 0xFF
constexpr uint32_t kFirstEscaped = 0x80;

size_t WideLength(const VekWChar* text) {
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

bool IsHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool IsEscapedByte(uint32_t unit) {
    return unit >= kEscapeBase + kFirstEscaped && unit <= kEscapeBase + 0xFF;
}

// UTF-16 units of count UTF-8 bytes, written to dst when it is not null. Each byte that does
// not begin a well-formed sequence (a stray byte, the lead of a truncated or overlong sequence,
// of an encoded surrogate or of a value past U+10FFFF) becomes its escape, and decoding goes on
// with the byte after it.
size_t DecodeUtf8(const unsigned char* src, size_t count, VekWChar* dst) {
    size_t out = 0;
    auto put = [&](uint32_t unit) {
        if (dst != nullptr) {
            dst[out] = static_cast<VekWChar>(unit);
        }
        ++out;
    };
    size_t i = 0;
    while (i < count) {
        // Runs of ASCII, which names mostly are, take the short way.
        if (dst != nullptr) {
            for (; i < count && src[i] < 0x80; ++i) {
                dst[out++] = static_cast<VekWChar>(src[i]);
            }
        } else {
            for (; i < count && src[i] < 0x80; ++i) {
                ++out;
            }
        }
        if (i == count) {
            break;
        }
        const size_t start = i;
        const uint32_t lead = src[i++];
        if (lead < 0x80) {
            put(lead);
            continue;
        }
        int trail;
        uint32_t code;
        uint32_t low = 0x80; // the range allowed for the first trail byte
        uint32_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            code = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            code = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            put(kEscapeBase + lead);
            continue;
        }
        for (; trail > 0 && i < count && src[i] >= low && src[i] <= high; --trail, ++i) {
            code = (code << 6) | (src[i] & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        if (trail > 0) {
            put(kEscapeBase + lead);
            i = start + 1;
        } else if (code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return out;
}

} // namespace

size_t posix::EncodeUtf8(const VekWChar* src, size_t count, char* dst, bool* unpaired) {
    size_t out = 0;
    auto put = [&](uint32_t byte) {
        if (dst != nullptr) {
            dst[out] = static_cast<char>(byte);
        }
        ++out;
    };
    for (size_t i = 0; i < count; ++i) {
        uint32_t code = src[i];
        if (code < 0x80) {
            put(code); // ASCII first: names are mostly that
            continue;
        }
        if (IsHighSurrogate(code) && i + 1 < count && IsLowSurrogate(src[i + 1])) {
            code = 0x10000 + ((code - 0xD800) << 10) + (src[++i] - 0xDC00u);
        } else if (IsEscapedByte(code)) {
            put(code - kEscapeBase);
            continue;
        } else if (IsHighSurrogate(code) || IsLowSurrogate(code)) {
            *unpaired = true;
            put(kDefaultChar);
            continue;
        }
        if (code < 0x800) {
            put(0xC0 | (code >> 6));
            put(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            put(0xE0 | (code >> 12));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        } else {
            put(0xF0 | (code >> 18));
            put(0x80 | ((code >> 12) & 0x3F));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        }
    }
    return out;
}

bool posix::NameToPath(const VekWChar* name, SystemPath* path) {
    // Short ASCII names, the usual kind, are narrowed in one pass into the path's own bytes.
    size_t units = 0;
    uint32_t seen = 0;
    char* narrowed = path->inPlace_;
    while (name != nullptr && units < SystemPath::kInPlace && name[units] != 0) {
        seen |= name[units];
        narrowed[units] = static_cast<char>(name[units]);
        ++units;
    }
    if (units > 0 && units < SystemPath::kInPlace && seen < 0x80) {
        narrowed[units] = 0;
        path->text_ = narrowed;
        path->size_ = units;
        return true;
    }
    std::string converted;
    if (!NameToPath(name, &converted)) {
        return false;
    }
    try {
        path->long_ = std::move(converted);
    } catch (const std::bad_alloc&) {
        SetLastErrorCode(err::kNotEnoughMemory);
        return false;
    }
    path->text_ = &path->long_[0];
    path->size_ = path->long_.size();
    return true;
}

bool posix::NameToPath(const VekWChar* name, std::string* path) {
    const size_t length = name == nullptr ? 0 : WideLength(name);
    if (length == 0) {
        SetLastErrorCode(err::kPathNotFound);
        return false;
    }
    // One pass into room for the longest form: a unit takes at most three bytes (a pair, four).
    try {
        path->resize(length * 3);
    } catch (const std::bad_alloc&) {
        SetLastErrorCode(err::kNotEnoughMemory);
        return false;
    }
    bool unpaired = false;
    const size_t bytes = EncodeUtf8(name, length, &(*path)[0], &unpaired);
    if (unpaired) {
        path->clear();
        SetLastErrorCode(kErrorInvalidName);
        return false;
    }
    path->resize(bytes);
    return true;
}

// WideCharToMultiByte(CP_ACP, 0, ...): argument checks, size query and buffer check as Win32.
int WideToAnsiCodePage(const VekWChar* src, int srcCount, char* dst, int dstBytes) {
    if (src == nullptr || srcCount == 0 || dstBytes < 0 || (dst == nullptr && dstBytes != 0)) {
        SetLastErrorCode(err::kInvalidParameter);
        return 0;
    }
    const size_t count = srcCount < 0 ? WideLength(src) + 1 : static_cast<size_t>(srcCount);
    bool unpaired = false;
    const size_t needed = posix::EncodeUtf8(src, count, nullptr, &unpaired);
    if (needed > INT_MAX) {
        SetLastErrorCode(err::kInvalidParameter);
        return 0;
    }
    if (dstBytes == 0) {
        return static_cast<int>(needed);
    }
    if (needed > static_cast<size_t>(dstBytes)) {
        SetLastErrorCode(posix::kErrorInsufficientBuffer);
        return 0;
    }
    posix::EncodeUtf8(src, count, dst, &unpaired);
    return static_cast<int>(needed);
}

// MultiByteToWideChar(CP_ACP, 0, ...): the same checks in the other direction.
int AnsiCodePageToWide(const char* src, int srcCount, VekWChar* dst, int dstCount) {
    if (src == nullptr || srcCount == 0 || dstCount < 0 || (dst == nullptr && dstCount != 0)) {
        SetLastErrorCode(err::kInvalidParameter);
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(src);
    size_t count = static_cast<size_t>(srcCount);
    if (srcCount < 0) {
        for (count = 0; bytes[count] != 0; ++count) {
        }
        ++count;
    }
    const size_t needed = DecodeUtf8(bytes, count, nullptr);
    if (needed > INT_MAX) {
        SetLastErrorCode(err::kInvalidParameter);
        return 0;
    }
    if (dstCount == 0) {
        return static_cast<int>(needed);
    }
    if (needed > static_cast<size_t>(dstCount)) {
        SetLastErrorCode(posix::kErrorInsufficientBuffer);
        return 0;
    }
    DecodeUtf8(bytes, count, dst);
    return static_cast<int>(needed);
}

} // namespace plat
