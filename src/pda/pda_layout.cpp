// pda_layout.cpp - parsing and writing PDA header lines, reading framed blocks, and the exact
// reads and writes through the document's I/O table with their position bookkeeping.
#include "pda/pda_layout.h"

#include <cstring>

#include "io/io_dispatch.h"
#include "platform.h"

namespace {

constexpr int kLineMax = 60; // kind character and digits of a header line
constexpr int kLineBuffer = kLineMax + 1;
constexpr uint32_t kDefaultWidth = 10240; // stored units, 2560 picture elements at 300 dpi
constexpr int32_t kDefaultDivisor = 4;
constexpr int32_t kUnitsPerInch = 1200;
constexpr int kLongLine = 26; // a line this long carries the divisor and fill digit one later

// Character positions of the header line's fields; the divisor and fill digit stand one later
// in a long line.
constexpr int kXAt = 1, kYAt = 6, kWidthAt = 11, kHeightAt = 16; // five digits each
constexpr int kFieldDigits = 5;
constexpr int kIgnoredAt = 21; // the writer puts "0" here (and at 22 in a long line)
constexpr int kDivisorAt = 22, kDivisorDigits = 2;
constexpr int kFillAt = 24;

int DivisorAt(bool longLine) {
    return longLine ? kDivisorAt + 1 : kDivisorAt;
}
int FillAt(bool longLine) {
    return longLine ? kFillAt + 1 : kFillAt;
}

bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// Positions are signed 32-bit; the arithmetic wraps instead of overflowing.
int32_t Advanced(int32_t position, int32_t count) {
    return static_cast<int32_t>(static_cast<uint32_t>(position) + static_cast<uint32_t>(count));
}

// The parser's work buffers, given back on every path.
class ParseBuffers {
  public:
    ParseBuffers()
        : line_(static_cast<char*>(plat::LocalAllocate(kLineBuffer, false))),
          block_(static_cast<char*>(plat::LocalAllocate(kPdaBlockMax, false))) {}
    ~ParseBuffers() {
        plat::LocalRelease(line_);
        FreeBlock();
    }
    ParseBuffers(const ParseBuffers&) = delete;
    ParseBuffers& operator=(const ParseBuffers&) = delete;
    bool ok() const { return line_ != nullptr && block_ != nullptr; }
    char* line() { return line_; }
    char* block() { return block_; }
    void FreeBlock() {
        plat::LocalRelease(block_);
        block_ = nullptr;
    }

  private:
    char* line_;
    char* block_;
};

// Closes the document, records the status and returns it.
int32_t FailParse(PdaDocument* document, int32_t status) {
    VekPdaDocClose(document);
    document->lastStatus = status;
    return status;
}

// A field of `count` characters at `at` of a line of `length` characters; characters beyond
// the line are absent, and an absent character is no digit.
int32_t LineField(const char* line, int length, int at, int count) {
    if (at + count > length) {
        return ERR_BAD_FORMAT;
    }
    return PdaParseDigits(line + at, count);
}

// Writes value as `count` zero-padded digits, its lowest digits when it has more.
void PutDigits(char* out, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

constexpr uint64_t kFiveDigitLimit = 99999;

} // namespace

int32_t PdaParseDigits(const char* text, int count) {
    int32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (!IsDigit(c)) {
            return ERR_BAD_FORMAT;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

int32_t PdaReadExact(PdaDocument* document, void* buffer, int32_t count) {
    const int32_t result = IoCallRead(&document->ioFns, document->handle, buffer, count);
    if (result < 0) {
        document->currentPosition = -1;
        return result;
    }
    document->currentPosition = Advanced(document->currentPosition, count);
    return result == count ? VEK_OK : ERR_READ_SHORT;
}

int32_t PdaWriteExact(PdaDocument* document, const void* buffer, int32_t count) {
    if (count == 0) {
        return VEK_OK;
    }
    const int32_t result = IoCallWrite(&document->ioFns, document->handle, buffer, count);
    if (result < 0) {
        document->currentPosition = -1;
    } else {
        document->currentPosition = Advanced(document->currentPosition, count);
    }
    if (document->currentPosition > document->endPosition) {
        document->endPosition = document->currentPosition;
    }
    return result;
}

int32_t PdaSeekTo(PdaDocument* document, int32_t target) {
    if (document->currentPosition != target) {
        document->currentPosition =
            IoCallSeek(&document->ioFns, document->handle, target, VEK_SEEK_SET);
        if (document->currentPosition != target) {
            return ERR_SEEK;
        }
    }
    return VEK_OK;
}

int32_t PdaReadBlock(PdaDocument* document, int32_t* remainder, void* buffer, int32_t count) {
    int32_t length;
    if (*remainder != 0) {
        length = *remainder;
        *remainder = 0;
    } else {
        char field[kPdaLengthDigits];
        int32_t status = PdaReadExact(document, field, 1);
        if (status != VEK_OK) {
            return status;
        }
        if (static_cast<uint8_t>(field[0]) == kPdaEndOfPage) {
            return ERR_END_OF_DATA;
        }
        status = PdaReadExact(document, field + 1, kPdaLengthDigits - 1);
        if (status != VEK_OK) {
            return status;
        }
        length = PdaParseDigits(field, kPdaLengthDigits);
        if (length < 0) {
            return 0; // the field is consumed; the next call reads a new one
        }
    }
    if (length > count) {
        *remainder = length - count;
        length = count;
    }
    const int32_t status = PdaReadExact(document, buffer, length);
    return status != VEK_OK ? status : length;
}

int32_t PdaParseHeader(PdaDocument* document) {
    document->writeMode = 0;
    ParseBuffers buffers;
    if (!buffers.ok()) {
        document->lastStatus = ERR_NO_MEMORY;
        return ERR_NO_MEMORY;
    }
    char* line = buffers.line();
    int length = 0; // characters of the line proper
    int32_t status;
    for (;;) {
        std::memset(line, 0, kLineBuffer); // every record is judged by its own line
        document->headerPosition = document->currentPosition;
        status = PdaReadExact(document, line, 1);
        if (status != VEK_OK) {
            return FailParse(document, status);
        }
        length = 1;
        if (static_cast<uint8_t>(line[0]) == kPdaFormFeed) {
            break; // a record without a header line
        }
        uint8_t terminator;
        for (;;) {
            status = PdaReadExact(document, line + length, 1);
            if (status != VEK_OK) {
                return FailParse(document, status);
            }
            terminator = static_cast<uint8_t>(line[length]);
            if (!IsDigit(terminator)) {
                line[length] = 0;
                break;
            }
            if (length == kLineMax) {
                return FailParse(document, ERR_BAD_FORMAT); // 61 bytes without a terminator
            }
            ++length;
        }
        while (terminator == kPdaExtension) {
            char field[kPdaLengthDigits];
            status = PdaReadExact(document, field, kPdaLengthDigits);
            if (status != VEK_OK) {
                return FailParse(document, status);
            }
            int32_t remaining = PdaParseDigits(field, kPdaLengthDigits);
            if (remaining < 0) {
                return FailParse(document, ERR_BAD_FORMAT);
            }
            const bool marksSkipped = remaining == 2;
            // Content longer than the block buffer is read in pieces of its size.
            do {
                const int32_t piece = remaining < kPdaBlockMax ? remaining : kPdaBlockMax;
                status = PdaReadExact(document, buffers.block(), piece);
                if (status != VEK_OK) {
                    return FailParse(document, status);
                }
                remaining -= piece;
            } while (remaining > 0);
            if (marksSkipped && std::memcmp(buffers.block(), "ZP", 2) == 0) {
                line[0] = '3';
            }
            uint8_t next;
            status = PdaReadExact(document, &next, 1);
            if (status != VEK_OK) {
                return FailParse(document, status);
            }
            terminator = next;
        }
        if (terminator != kPdaLineFeed) {
            return FailParse(document, ERR_BAD_FORMAT);
        }
        if (line[0] < '0' || line[0] > '3') {
            return FailParse(document, ERR_BAD_FORMAT);
        }
        if (line[0] != '3') {
            break;
        }
        // Kind 3: pass over its page data, block by block.
        int32_t blockRemaining = 0;
        do {
            status = PdaReadBlock(document, &blockRemaining, buffers.block(), kPdaBlockMax);
        } while (status >= 0);
        if (status != ERR_END_OF_DATA) {
            return FailParse(document, status);
        }
    }
    buffers.FreeBlock();
    document->headerLineLength = length;

    PageInfo* info = document->pageInfo;
    const int32_t kind = PdaParseDigits(line, 1);
    info->compressionKind = kind < 0 ? kPdaNoKind : static_cast<uint8_t>(kind);
    info->xPosition = 0;
    info->yPosition = 0;
    info->width = kDefaultWidth;
    info->height = 0;
    int32_t divisor = kDefaultDivisor;
    if (length >= 2) {
        info->xPosition = static_cast<uint32_t>(LineField(line, length, kXAt, kFieldDigits));
        info->yPosition = static_cast<uint32_t>(LineField(line, length, kYAt, kFieldDigits));
        info->width = static_cast<uint32_t>(LineField(line, length, kWidthAt, kFieldDigits));
        info->height = static_cast<uint32_t>(LineField(line, length, kHeightAt, kFieldDigits));
        const bool longLine = length >= kLongLine;
        divisor = LineField(line, length, DivisorAt(longLine), kDivisorDigits);
        const int32_t fill = LineField(line, length, FillAt(longLine), 1);
        const uint8_t fillDigit = fill < 0 ? kPdaNoKind : static_cast<uint8_t>(fill);
        info->fillOrder = fillDigit == 0 ? 1 : fillDigit == 1 ? 2 : fillDigit;
        if (divisor < 0) {
            return FailParse(document, ERR_BAD_FORMAT);
        }
    }
    if (divisor == 0) {
        divisor = kDefaultDivisor;
    }
    const uint32_t d = static_cast<uint32_t>(divisor);
    info->xPosition /= d;
    info->yPosition /= d;
    info->width /= d;
    info->height /= d;
    info->xResolution = static_cast<uint16_t>(kUnitsPerInch / divisor);
    info->yResolution = info->xResolution;

    document->dataStart = document->currentPosition;
    document->currentPosition = IoCallSeek(&document->ioFns, document->handle, 0, VEK_SEEK_END);
    document->endPosition = document->currentPosition;
    if (document->currentPosition != document->dataStart) {
        document->currentPosition =
            IoCallSeek(&document->ioFns, document->handle, document->dataStart, VEK_SEEK_SET);
    }
    return VEK_OK;
}

namespace {

constexpr int kShortLine = kPdaHeaderBytes - 1; // the writer's line proper: 25 characters

// Forms the line proper of `info` in `length` characters (25, or 26 to 60 in the long form).
// Returns 0 or the status that makes the description unrepresentable.
int32_t FormLine(const PageInfo* info, char* line, int length) {
    // Resolutions whose multiplier is not 1 to 99 would be written as a different page
    // (0 for resolutions above 1200 reads back as 300 dpi, three digits are cut to two).
    if (info->xResolution == 0 || info->xResolution > kUnitsPerInch ||
        kUnitsPerInch / info->xResolution > 99) {
        return ERR_BAD_FORMAT;
    }
    const uint64_t m = static_cast<uint64_t>(kUnitsPerInch / info->xResolution);
    // Sizes first, width before height; then positions, which would otherwise be cut to their
    // lowest digits. Negative values, stored unsigned, are out of range too.
    struct Field {
        uint32_t value;
        int at;
        int32_t rangeStatus;
    };
    const Field fields[] = {
        {info->width, kWidthAt, ERR_WIDTH_RANGE},
        {info->height, kHeightAt, ERR_HEIGHT_RANGE},
        {info->xPosition, kXAt, ERR_WIDTH_RANGE},
        {info->yPosition, kYAt, ERR_HEIGHT_RANGE},
    };
    for (const Field& field : fields) {
        const uint64_t stored = field.value * m;
        if (stored > kFiveDigitLimit) {
            return field.rangeStatus;
        }
        PutDigits(line + field.at, stored, kFieldDigits);
    }
    const bool longLine = length >= kLongLine;
    std::memset(line + kIgnoredAt, '0', static_cast<size_t>(length - kIgnoredAt));
    line[0] = static_cast<char>('0' + info->compressionKind % 10);
    PutDigits(line + DivisorAt(longLine), m, kDivisorDigits);
    line[FillAt(longLine)] = info->fillOrder == 1 ? '0' : '1';
    return VEK_OK;
}

} // namespace

int32_t PdaWriteHeader(PdaDocument* document, const PageInfo* info) {
    char header[kPdaHeaderBytes];
    const int32_t status = FormLine(info, header, kShortLine);
    if (status != VEK_OK) {
        return status;
    }
    header[kShortLine] = static_cast<char>(kPdaLineFeed);
    return PdaWriteExact(document, header, kPdaHeaderBytes);
}

int32_t PdaRewriteHeader(PdaDocument* document, const PageInfo* info) {
    const int length = document->headerLineLength;
    const int32_t headerBytes = document->dataStart - document->headerPosition;
    if (length == kShortLine && headerBytes == kPdaHeaderBytes) {
        return PdaWriteHeader(document, info);
    }
    // Shorter lines cannot carry the divisor and fill digit of a description.
    if (length < kShortLine || length > kLineMax || headerBytes <= length) {
        return ERR_BAD_FORMAT;
    }
    char line[kLineMax];
    const int32_t status = FormLine(info, line, length);
    if (status != VEK_OK) {
        return status;
    }
    return PdaWriteExact(document, line, length);
}
