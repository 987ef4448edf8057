// version_info.cpp - version information of files on the POSIX platform layer. A shared object
// carries its version in its file name, as libderoridu.so.51.180.0 does, so that name is the
// version information: only generic POSIX code.
//
// The file name's part after ".so." decides:
//   none or empty ("libx.so")     no version information (size 0)
//   starting with a digit         translation list {0x0409, 0x04B0}, FileVersion the part itself
//   anything else ("libx.so.v51") version information whose translation list is empty
#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "posix_internal.h"

namespace plat {
namespace {

constexpr uint32_t kErrorResourceTypeNotFound = 1813;
constexpr uint16_t kLanguage = 0x0409; // U.S. English
constexpr uint16_t kCodePage = 0x04B0; // Unicode
constexpr char kMagic[4] = {'V', 'E', 'K', 'V'};
constexpr size_t kTranslationBytesAt = 4; // uint32_t: 0 or 4
constexpr size_t kTranslationAt = 8;      // two uint16_t
constexpr size_t kTextAt = 12;            // the FileVersion text with its terminator

// The version part of a file name, or null when it has none.
const char* VersionPart(const char* fileName) {
    const char* slash = std::strrchr(fileName, '/');
    const char* base = slash != nullptr ? slash + 1 : fileName;
    const char* so = std::strstr(base, ".so.");
    return so != nullptr && so[4] != '\0' ? so + 4 : nullptr;
}

bool HasTranslation(const char* part) {
    return std::isdigit(static_cast<unsigned char>(part[0])) != 0;
}

bool EqualNoCase(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The value of a hexadecimal digit, or -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

uint32_t Word32(const unsigned char* block, size_t at) {
    uint32_t value;
    std::memcpy(&value, block + at, sizeof value);
    return value;
}

} // namespace

uint32_t FileVersionInfoSize(const char* fileName) {
    struct stat info;
    if (fileName == nullptr || stat(fileName, &info) != 0) {
        if (fileName == nullptr) {
            SetLastErrorCode(err::kInvalidParameter);
        } else {
            posix::SetLastErrorFromErrno();
        }
        return 0;
    }
    const char* part = VersionPart(fileName);
    if (part == nullptr) {
        SetLastErrorCode(kErrorResourceTypeNotFound);
        return 0;
    }
    return static_cast<uint32_t>(kTextAt + std::strlen(part) + 1);
}

bool FileVersionInfoRead(const char* fileName, uint32_t size, void* buffer) {
    const uint32_t needed = FileVersionInfoSize(fileName);
    if (needed == 0) {
        return false;
    }
    if (buffer == nullptr || size < needed) {
        SetLastErrorCode(posix::kErrorInsufficientBuffer);
        return false;
    }
    const char* part = VersionPart(fileName);
    auto* block = static_cast<unsigned char*>(buffer);
    std::memcpy(block, kMagic, sizeof kMagic);
    const uint32_t translationBytes = HasTranslation(part) ? 4 : 0;
    const uint16_t translation[2] = {kLanguage, kCodePage};
    std::memcpy(block + kTranslationBytesAt, &translationBytes, sizeof translationBytes);
    std::memcpy(block + kTranslationAt, translation, sizeof translation);
    std::memcpy(block + kTextAt, part, std::strlen(part) + 1);
    return true;
}

bool VersionQueryValue(const void* block, const char* subBlock, void** value, uint32_t* length) {
    static const char kTranslationKey[] = "\\VarFileInfo\\Translation";
    static const char kStringsKey[] = "\\StringFileInfo\\";
    static const char kFileVersionKey[] = "\\FileVersion";
    const auto* bytes = static_cast<const unsigned char*>(block);
    if (bytes == nullptr || subBlock == nullptr || std::memcmp(bytes, kMagic, 4) != 0) {
        return false;
    }
    auto* writable =
        const_cast<unsigned char*>(bytes); // VerQueryValueA hands out a non-const pointer
    const uint32_t translationBytes = Word32(bytes, kTranslationBytesAt);
    const size_t keyLength = std::strlen(subBlock);
    if (keyLength == sizeof kTranslationKey - 1 &&
        EqualNoCase(subBlock, kTranslationKey, keyLength)) {
        *value = writable + kTranslationAt;
        *length = translationBytes;
        return true;
    }
    // "\StringFileInfo\" + 8 hexadecimal digits + "\FileVersion", for the listed translation.
    const size_t stringsLength = sizeof kStringsKey - 1;
    if (translationBytes < 4 || keyLength != stringsLength + 8 + sizeof kFileVersionKey - 1 ||
        !EqualNoCase(subBlock, kStringsKey, stringsLength) ||
        !EqualNoCase(subBlock + stringsLength + 8, kFileVersionKey, sizeof kFileVersionKey - 1)) {
        return false;
    }
    uint32_t key = 0;
    for (size_t i = 0; i < 8; ++i) {
        const int digit = HexDigit(subBlock[stringsLength + i]);
        if (digit < 0) {
            return false;
        }
        key = (key << 4) | static_cast<uint32_t>(digit);
    }
    uint16_t translation[2];
    std::memcpy(translation, bytes + kTranslationAt, sizeof translation);
    if (key != ((uint32_t{translation[0]} << 16) | translation[1])) {
        return false;
    }
    const char* text = reinterpret_cast<const char*>(bytes + kTextAt);
    *value = writable + kTextAt;
    *length = static_cast<uint32_t>(std::strlen(text) + 1);
    return true;
}

} // namespace plat
