// pda_layout.cpp - parsing and writing PDA header lines, reading framed blocks, and the exact
// reads and writes through the document's I/O table with their position bookkeeping.
#include "pda/pda_layout.h"

#include <climits>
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

// Records the status and returns it; what becomes of the stream is the caller's to decide.
int32_t FailParse(PdaDocument* document, int32_t status) {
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

// Fills `info` from a line proper of `length` characters as every reader takes it. 0, or
// ERR_BAD_FORMAT when the line has fields but no divisor (the fields read stay in `info`).
int32_t DescribeLine(const char* line, int length, PageInfo* info) {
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
            return ERR_BAD_FORMAT;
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
    return VEK_OK;
}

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

void PdaMoved(PdaDocument* document, int32_t result, int32_t count) {
    const int32_t position = document->currentPosition;
    if (result < 0 || position < 0) {
        document->currentPosition = -1;
        return;
    }
    const int64_t next = int64_t{position} + count;
    document->currentPosition = next > INT32_MAX ? -1 : static_cast<int32_t>(next);
}

namespace {

// PdaReadExact, inline where the framed blocks are read: three reads a block.
__attribute__((always_inline)) inline int32_t ReadExactly(PdaDocument* document, void* buffer,
                                                          int32_t count) {
    const int32_t result = IoCallRead(&document->ioFns, document->handle, buffer, count);
    PdaMoved(document, result, count);
    if (result < 0) {
        return result;
    }
    return result == count ? VEK_OK : ERR_READ_SHORT;
}

} // namespace

int32_t PdaReadExact(PdaDocument* document, void* buffer, int32_t count) {
    return ReadExactly(document, buffer, count);
}

int32_t PdaWriteCounted(PdaDocument* document, const void* buffer, int32_t count) {
    const int32_t result = IoCallWrite(&document->ioFns, document->handle, buffer, count);
    PdaMoved(document, result, count);
    if (document->currentPosition > document->endPosition) {
        document->endPosition = document->currentPosition;
    }
    return result;
}

int32_t PdaWriteExact(PdaDocument* document, const void* buffer, int32_t count) {
    return count == 0 ? VEK_OK : PdaWriteCounted(document, buffer, count);
}

int32_t PdaSeekTo(PdaDocument* document, int32_t target) {
    if (target < 0) {
        return ERR_SEEK; // no stream position is negative: such a target is never sought
    }
    if (document->currentPosition == target) {
        return VEK_OK;
    }
    const int32_t result = IoCallSeek(&document->ioFns, document->handle, target, VEK_SEEK_SET);
    // A stream that landed elsewhere, or says it did, is at no position the document knows.
    document->currentPosition = result == target ? target : -1;
    return result == target ? VEK_OK : ERR_SEEK;
}

namespace {

// The window of the local file behind a document whose table reads with the default Read, for
// reads served in place: null when there is none or it cannot serve the next byte.
__attribute__((always_inline)) inline const unsigned char*
DocumentWindow(PdaDocument* document, plat::File* file, uint32_t* available) {
    if (document->ioFns.Read != IoRead) {
        return nullptr;
    }
    *file = IoDefaultLocalFile(document->handle);
    return plat::FileWindowAt(*file, available);
}

// The header line's digits after its first character, taken from the window in place as far
// as it holds them, with the result and position the reads of one byte each would have had:
// *terminated once the terminator (the first byte that is no digit, stored as 0 in the line)
// was taken; ERR_BAD_FORMAT for a line of digits too long. Otherwise the caller reads on.
int32_t TakeDigitsInWindow(PdaDocument* document, char* line, int* length, uint8_t* terminator,
                           bool* terminated) {
    plat::File file = nullptr;
    uint32_t available = 0;
    const unsigned char* window = DocumentWindow(document, &file, &available);
    if (window == nullptr) {
        return VEK_OK;
    }
    uint32_t taken = 0;
    int32_t status = VEK_OK;
    while (taken < available) {
        const uint8_t c = window[taken++];
        if (!IsDigit(c)) {
            line[*length] = 0;
            *terminator = c;
            *terminated = true;
            break;
        }
        if (*length == kLineMax) {
            status = ERR_BAD_FORMAT; // 61 bytes without a terminator
            break;
        }
        line[(*length)++] = static_cast<char>(c);
    }
    plat::FileSkipInWindow(file, taken);
    PdaMoved(document, static_cast<int32_t>(taken), static_cast<int32_t>(taken));
    return status;
}

// PdaReadBlock for a default stream whose window holds the next block's length field (or a
// block begun): parsed and copied in place, and so on through the blocks after it that the
// window holds while the caller wants more, with the results, position and stream position of
// the three reads a block each that it stands for. A block the window holds only the start of
// is taken as far as the window reaches; the reads take the rest. Stops before an end-of-page
// mark it reaches after taking bytes, which the next call then takes. The window is checked
// once a call: every block it serves comes from the bytes it held then. kNotInWindow when the
// window holds nothing of the next block, with nothing moved.
constexpr int32_t kNotInWindow = INT32_MIN;

__attribute__((always_inline)) inline int32_t
ReadBlockInWindow(PdaDocument* document, int32_t* remainder, void* buffer, int32_t count) {
    plat::File file = nullptr;
    uint32_t available = 0;
    const unsigned char* window = DocumentWindow(document, &file, &available);
    if (window == nullptr) {
        return kNotInWindow;
    }
    const unsigned char* at = window;
    const unsigned char* const end = window + available;
    auto* out = static_cast<unsigned char*>(buffer);
    int32_t copied = 0; // bytes given to the caller
    int32_t result = kNotInWindow;
    int32_t length = *remainder; // what is left of the block at `at`
    for (;;) {
        // The usual block first: its field and all its bytes in the window, all of them wanted.
        while (length == 0 && end - at > kPdaLengthDigits) {
            const int32_t whole = PdaLengthField(at);
            if (whole < 0 || whole > end - at - kPdaLengthDigits || whole > count - copied) {
                break;
            }
            std::memcpy(out + copied, at + kPdaLengthDigits, static_cast<size_t>(whole));
            at += kPdaLengthDigits + whole;
            copied += whole;
            result = copied;
        }
        if (copied == count) {
            break;
        }
        if (length == 0) {
            if (at == end) {
                break;
            }
            if (*at == kPdaEndOfPage) {
                if (result == kNotInWindow) {
                    ++at;
                    result = ERR_END_OF_DATA;
                }
                break;
            }
            if (end - at < kPdaLengthDigits) {
                break; // the field is left for the reads
            }
            length = PdaLengthField(at);
            at += kPdaLengthDigits;
            if (length < 0) {
                length = 0; // the field is consumed; the next one is read
                result = copied;
                continue;
            }
        }
        const int32_t wanted = count - copied;
        int32_t taken = length > wanted ? wanted : length;
        if (taken > end - at) {
            taken = static_cast<int32_t>(end - at);
        }
        std::memcpy(out + copied, at, static_cast<size_t>(taken));
        at += taken;
        copied += taken;
        length -= taken;
        result = copied;
        if (copied == count || at == end) {
            break;
        }
    }
    if (result == kNotInWindow) {
        return kNotInWindow; // nothing taken: the reads stand for themselves
    }
    const auto used = static_cast<uint32_t>(at - window);
    plat::FileSkipInWindow(file, used);
    PdaMoved(document, static_cast<int32_t>(used), static_cast<int32_t>(used));
    *remainder = length;
    return result;
}

} // namespace

int32_t PdaReadBlock(PdaDocument* document, int32_t* remainder, void* buffer, int32_t count) {
    const int32_t inWindow = ReadBlockInWindow(document, remainder, buffer, count);
    if (inWindow != kNotInWindow) {
        return inWindow;
    }
    int32_t length;
    if (*remainder != 0) {
        length = *remainder;
        *remainder = 0;
    } else {
        char field[kPdaLengthDigits];
        int32_t status = ReadExactly(document, field, 1);
        if (status != VEK_OK) {
            return status;
        }
        if (static_cast<uint8_t>(field[0]) == kPdaEndOfPage) {
            return ERR_END_OF_DATA;
        }
        status = ReadExactly(document, field + 1, kPdaLengthDigits - 1);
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
    const int32_t status = ReadExactly(document, buffer, length);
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
        uint8_t terminator = 0;
        bool terminated = false;
        status = TakeDigitsInWindow(document, line, &length, &terminator, &terminated);
        if (status != VEK_OK) {
            return FailParse(document, status);
        }
        while (!terminated) {
            status = PdaReadExact(document, line + length, 1);
            if (status != VEK_OK) {
                return FailParse(document, status);
            }
            terminator = static_cast<uint8_t>(line[length]);
            if (!IsDigit(terminator)) {
                line[length] = 0;
                terminated = true;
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
    if (DescribeLine(line, length, document->pageInfo) != VEK_OK) {
        return FailParse(document, ERR_BAD_FORMAT);
    }

    document->dataStart = document->currentPosition;
    const int32_t end = IoCallSeek(&document->ioFns, document->handle, 0, VEK_SEEK_END);
    // A failed seek leaves both the stream's length and its position unknown; the seek back
    // is then never left out, and its failure leaves the position unknown for the next seek.
    document->currentPosition = end >= 0 ? end : -1;
    document->endPosition = document->currentPosition;
    PdaSeekTo(document, document->dataStart);
    return VEK_OK;
}

namespace {

constexpr int kShortLine = kPdaHeaderBytes - 1; // the writer's line proper: 25 characters
constexpr uint32_t kLargestMultiplier = 99;     // what the two divisor digits hold

// Forms in `line` the line proper of `info` in `length` characters (25, or 26 to 60 in the
// long form): the nearest line the format carries. *formed tells whether a line was formed.
// Returns 0 when the line carries `info` exactly; ERR_WIDTH_RANGE or ERR_HEIGHT_RANGE, with
// nothing formed, when the width or the height needs more than five digits; otherwise, with the
// line formed, the status of the first thing it could not carry: ERR_BAD_FORMAT for a
// resolution whose multiplier is not 1 to 99 (the nearest one is taken), ERR_WIDTH_RANGE or
// ERR_HEIGHT_RANGE for a position that needs six digits (the largest five-digit value is
// taken).
int32_t FormLine(const PageInfo* info, char* line, int length, bool* formed) {
    *formed = false;
    int32_t status = VEK_OK;
    auto refuse = [&status](int32_t refusal) {
        if (status == VEK_OK) {
            status = refusal;
        }
    };
    // The multiplier of the resolution, truncating (250 dpi is written as 300, as the layout
    // has always been written); beyond what two digits hold, the nearest one.
    const uint32_t resolution = info->xResolution;
    uint32_t m = resolution != 0 ? kUnitsPerInch / resolution : kLargestMultiplier + 1;
    if (m < 1 || m > kLargestMultiplier) {
        m = m < 1 ? 1 : kLargestMultiplier;
        refuse(ERR_BAD_FORMAT);
    }
    // Sizes are carried exactly or not at all, width before height.
    const uint64_t width = uint64_t{info->width} * m;
    const uint64_t height = uint64_t{info->height} * m;
    if (width > kFiveDigitLimit) {
        return ERR_WIDTH_RANGE;
    }
    if (height > kFiveDigitLimit) {
        return ERR_HEIGHT_RANGE;
    }
    struct Field {
        uint32_t value;
        int at;
        int32_t rangeStatus;
    };
    const Field positions[] = {
        {info->xPosition, kXAt, ERR_WIDTH_RANGE},
        {info->yPosition, kYAt, ERR_HEIGHT_RANGE},
    };
    for (const Field& field : positions) {
        uint64_t stored = uint64_t{field.value} * m;
        if (stored > kFiveDigitLimit) {
            stored = kFiveDigitLimit; // negative values, stored unsigned, land here too
            refuse(field.rangeStatus);
        }
        PutDigits(line + field.at, stored, kFieldDigits);
    }
    PutDigits(line + kWidthAt, width, kFieldDigits);
    PutDigits(line + kHeightAt, height, kFieldDigits);
    const bool longLine = length >= kLongLine;
    std::memset(line + kIgnoredAt, '0', static_cast<size_t>(length - kIgnoredAt));
    line[0] = static_cast<char>('0' + info->compressionKind % 10);
    PutDigits(line + DivisorAt(longLine), m, kDivisorDigits);
    line[FillAt(longLine)] = info->fillOrder == 1 ? '0' : '1';
    *formed = true;
    return status;
}

// Writes the formed line (and, for the 26-byte header, its LF) and takes into *onDisk what it
// carries once it reached the stream. The Write's failure, else the line's refusal, else the
// Write result.
int32_t WriteLine(PdaDocument* document, char* line, int length, int32_t bytes, int32_t refusal,
                  PageInfo* onDisk) {
    const int32_t result = PdaWriteExact(document, line, bytes);
    if (result < 0) {
        return result;
    }
    DescribeLine(line, length, onDisk);
    return refusal != VEK_OK ? refusal : result;
}

} // namespace

int32_t PdaWriteHeader(PdaDocument* document, const PageInfo* info, PageInfo* onDisk) {
    char header[kPdaHeaderBytes];
    bool formed = false;
    const int32_t status = FormLine(info, header, kShortLine, &formed);
    if (!formed) {
        return status;
    }
    header[kShortLine] = static_cast<char>(kPdaLineFeed);
    return WriteLine(document, header, kShortLine, kPdaHeaderBytes, status, onDisk);
}

int32_t PdaRewriteHeader(PdaDocument* document, const PageInfo* info, PageInfo* onDisk) {
    const int length = document->headerLineLength;
    const int32_t headerBytes = document->dataStart - document->headerPosition;
    if (length == kShortLine && headerBytes == kPdaHeaderBytes) {
        return PdaWriteHeader(document, info, onDisk);
    }
    // Shorter lines cannot carry the divisor and fill digit of a description.
    if (length < kShortLine || length > kLineMax || headerBytes <= length) {
        return ERR_BAD_FORMAT;
    }
    char line[kLineMax];
    bool formed = false;
    const int32_t status = FormLine(info, line, length, &formed);
    if (!formed) {
        return status;
    }
    return WriteLine(document, line, length, length, status, onDisk);
}
