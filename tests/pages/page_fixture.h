// page_fixture.h - what the page tests share: a document on the scripted table, the page's
// description tags read and set, and PDA bytes built from headers, data and block sizes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "deroridu.h"
#include "driver/document.h"
#include "pda/page.h"
#include "scripted_io.h"
#include "vekpda.h"

namespace pagetest {

constexpr const char* kName = "page.pda";

// ---- tags ----

inline void SetFileName(PdaDocument* document, const std::string& name) {
    Tag tag = VektTagListFind(VekPdaDocTags(document), TAG_FILE_NAME);
    ASSERT_NE(tag, nullptr);
    ASSERT_EQ(
        VektTagSetData(tag, 0, VEKT_TYPE_ASCII, static_cast<uint32_t>(name.size()), name.c_str()),
        0);
}

inline uint32_t TagValue(TagList tags, uint32_t number) {
    VekTagValue value = 0xDEAD;
    EXPECT_EQ(VektTagGetValue(VektTagListFind(tags, number), &value), 0) << "tag " << number;
    return static_cast<uint32_t>(value);
}

inline void SetTag(TagList tags, uint32_t number, uint32_t value) {
    EXPECT_EQ(VektTagSetValue(VektTagListFind(tags, number), value), 0) << "tag " << number;
}

struct Rational {
    uint32_t numerator;
    uint32_t denominator;
};

inline Rational TagRational(TagList tags, uint32_t number) {
    uint32_t pair[2] = {0xDEAD, 0xDEAD};
    EXPECT_EQ(VektTagGetData(VektTagListFind(tags, number), 0, VEKT_TYPE_RATIONAL, 1, pair), 0)
        << "tag " << number;
    return Rational{pair[0], pair[1]};
}

inline void SetRational(TagList tags, uint32_t number, uint32_t numerator, uint32_t denominator) {
    const uint32_t pair[2] = {numerator, denominator};
    EXPECT_EQ(VektTagSetData(VektTagListFind(tags, number), 0, VEKT_TYPE_RATIONAL, 1, pair), 0);
}

// The type a numeric tag was created with: the host refuses every other type for its data.
inline uint32_t TagType(Tag tag) {
    uint32_t scratch[2];
    for (uint32_t type : {VEKT_TYPE_SHORT, VEKT_TYPE_LONG, VEKT_TYPE_RATIONAL}) {
        if (VektTagGetData(tag, 0, type, 1, scratch) != VEKT_ERR_TYPE) {
            return type;
        }
    }
    return 0;
}

inline uint32_t TagFlags(Tag tag) {
    uint32_t flags = 0;
    EXPECT_EQ(VektTagGetFlags(tag, &flags), 0);
    return flags;
}

// A page description as the ten tags give it.
struct Description {
    uint32_t compression;
    uint32_t xPosition;
    uint32_t yPosition;
    uint32_t width;
    uint32_t height;
    uint32_t xResolution;
    uint32_t yResolution;
    uint32_t fillOrder;
};

inline bool operator==(const Description& a, const Description& b) {
    return a.compression == b.compression && a.xPosition == b.xPosition &&
           a.yPosition == b.yPosition && a.width == b.width && a.height == b.height &&
           a.xResolution == b.xResolution && a.yResolution == b.yResolution &&
           a.fillOrder == b.fillOrder;
}

inline std::ostream& operator<<(std::ostream& out, const Description& d) {
    return out << "{compression " << d.compression << ", at " << d.xPosition << "," << d.yPosition
               << ", " << d.width << "x" << d.height << ", " << d.xResolution << "/"
               << d.yResolution << " dpi, fill " << d.fillOrder << "}";
}

// Reads the description from the tags; resolutions must have the denominator 1.
inline Description DescriptionOf(TagList tags) {
    const Rational x = TagRational(tags, TAG_X_RESOLUTION);
    const Rational y = TagRational(tags, TAG_Y_RESOLUTION);
    EXPECT_EQ(x.denominator, 1u);
    EXPECT_EQ(y.denominator, 1u);
    return Description{TagValue(tags, TAG_COMPRESSION),
                       TagValue(tags, TAG_X_POSITION),
                       TagValue(tags, TAG_Y_POSITION),
                       TagValue(tags, TAG_IMAGE_WIDTH),
                       TagValue(tags, TAG_IMAGE_LENGTH),
                       x.numerator,
                       y.numerator,
                       TagValue(tags, TAG_FILL_ORDER)};
}

inline void SetDescription(TagList tags, const Description& d) {
    SetTag(tags, TAG_COMPRESSION, d.compression);
    SetTag(tags, TAG_X_POSITION, d.xPosition);
    SetTag(tags, TAG_Y_POSITION, d.yPosition);
    SetTag(tags, TAG_IMAGE_WIDTH, d.width);
    SetTag(tags, TAG_IMAGE_LENGTH, d.height);
    SetRational(tags, TAG_X_RESOLUTION, d.xResolution, 1);
    SetRational(tags, TAG_Y_RESOLUTION, d.yResolution, 1);
    SetTag(tags, TAG_FILL_ORDER, d.fillOrder);
}

// What a page opened for writing starts from.
constexpr Description kDefaultDescription{1, 0, 0, 2560, 0, 300, 300, 1};

// ---- bytes ----

// A 25-character header line and its LF; positions and sizes in 1/1200 inch.
inline std::string HeaderLine(char kind, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                              uint32_t divisor, char fill) {
    char line[64];
    std::snprintf(line, sizeof line, "%c%05u%05u%05u%05u0%02u%c\n", kind, x, y, width, height,
                  divisor, fill);
    return line;
}

// The provisional header of a page opened for writing: the default description.
inline std::string DefaultHeader() {
    return HeaderLine('0', 0, 0, 10240, 0, 4, '0');
}

// `count` bytes that differ from page to page and from offset to offset.
inline std::string PageBytes(size_t count, uint32_t seed) {
    std::string out(count, '\0');
    uint32_t state = seed * 2654435761u + 12345u;
    for (char& c : out) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 23);
    }
    return out;
}

// The data cut into blocks of the given sizes (the last size repeats), each after its
// four-digit length.
inline std::string Framed(const std::string& data, std::vector<size_t> sizes) {
    std::string out;
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        const size_t size = std::min(sizes[std::min(i, sizes.size() - 1)], data.size() - at);
        char length[8];
        std::snprintf(length, sizeof length, "%04zu", size);
        out += length;
        out += data.substr(at, size);
        at += size;
    }
    return out;
}

inline const std::string kEndMarkers = "\x0B\x0C";

// ---- documents ----

// A document named kName on a scripted table; the file exists when bytes are given.
class ScriptedDocument {
  public:
    ScriptedDocument() {
        EXPECT_EQ(VekPdaNew(&document), 0);
        SetFileName(document, kName);
        io.Install(document);
    }
    ~ScriptedDocument() { VekPdaFree(document); }
    ScriptedDocument(const ScriptedDocument&) = delete;
    ScriptedDocument& operator=(const ScriptedDocument&) = delete;

    // Opens the document on `bytes` as an existing file.
    int32_t OpenOn(const std::string& bytes) {
        io.SetFile(kName, bytes);
        return VekPdaDocOpen(document);
    }
    // Opens the document where no file exists: it is created.
    int32_t Create() {
        io.files.erase(kName);
        return VekPdaDocOpen(document);
    }
    std::string File() const { return io.FileText(kName); }
    vektest::ScriptedIo io;
    PdaDocument* document = nullptr;
};

// The page's data read to the end in requests of `request` bytes.
inline std::string ReadAll(PdaPage* page, int32_t request) {
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(request));
    for (;;) {
        const int32_t got = VekPdaPageRead(page, buffer.data(), request);
        EXPECT_GE(got, 0);
        if (got <= 0) {
            break;
        }
        out.append(buffer.data(), static_cast<size_t>(got));
        if (page->position == -1) {
            break;
        }
    }
    return out;
}

inline PdaPage* OpenPage(PdaDocument* document, int32_t number, uint32_t flags) {
    PdaPage* page = nullptr;
    EXPECT_EQ(VekPdaPageOpen(document, &page, number, flags), 0);
    return page;
}

constexpr uint32_t kRead = 0;
constexpr uint32_t kWrite = 1;

} // namespace pagetest
