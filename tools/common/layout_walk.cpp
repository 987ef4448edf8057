// layout_walk.cpp - the layout walk over a stream of the driver's default I/O table: exact
// reads, the block reader's rules for length fields and end markers, and the header line's
// characters, each read with the calls the driver's parser makes.
#include "layout_walk.h"

#include "open_reasons.h"
#include "tool_error.h"
#include "vekpda.h"

namespace vektools {

namespace {

constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kEndOfPage = 11;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kExtensionMark = ',';
constexpr int32_t kLengthDigits = 4;
constexpr int32_t kBlockMax = 2048; // the parser's block buffer
constexpr size_t kLineMax = 60;     // kind character and digits of a header line

bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// The value of count digits, or -1 when one is not a digit.
int32_t Digits(const char* text, int32_t count) {
    int32_t value = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!IsDigit(static_cast<uint8_t>(text[i]))) {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// One open stream of the default table and the position the walk keeps, as the driver keeps
// a document's.
class Stream {
  public:
    Stream(const IOFns& fns, IoHandle handle) : fns_(fns), handle_(handle) {}
    ~Stream() { fns_.Close(handle_); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    int32_t position() const { return position_; }

    // Exactly count bytes, in one Read call; ERR_READ_SHORT for fewer.
    int32_t ReadExact(void* buffer, int32_t count) {
        const int32_t got = fns_.Read(handle_, buffer, count);
        if (got < 0) {
            position_ = -1;
            return got;
        }
        position_ += count;
        return got == count ? VEK_OK : ERR_READ_SHORT;
    }

    int32_t SeekTo(int32_t target) {
        const int32_t at = fns_.Seek(handle_, target, VEK_SEEK_SET);
        position_ = at;
        return at == target ? VEK_OK : ERR_SEEK;
    }

    int32_t SeekEnd() {
        position_ = fns_.Seek(handle_, 0, VEK_SEEK_END);
        return position_;
    }

    // The block reader: the bytes of the current block up to count, ERR_END_OF_DATA at the
    // end marker, 0 for a length field that is not four digits (consumed, nothing delivered).
    int32_t ReadBlock(int32_t* remainder, void* buffer, int32_t count) {
        int32_t length = *remainder;
        *remainder = 0;
        if (length == 0) {
            char field[kLengthDigits];
            int32_t status = ReadExact(field, 1);
            if (status != VEK_OK) {
                return status;
            }
            if (static_cast<uint8_t>(field[0]) == kEndOfPage) {
                return ERR_END_OF_DATA;
            }
            status = ReadExact(field + 1, kLengthDigits - 1);
            if (status != VEK_OK) {
                return status;
            }
            length = Digits(field, kLengthDigits);
            if (length < 0) {
                return 0;
            }
        }
        if (length > count) {
            *remainder = length - count;
            length = count;
        }
        const int32_t status = ReadExact(buffer, length);
        return status != VEK_OK ? status : length;
    }

  private:
    IOFns fns_;
    IoHandle handle_;
    int32_t position_ = 0;
};

int32_t Stop(LayoutScan* scan, int32_t status, int32_t offset) {
    scan->status = status;
    scan->statusOffset = offset;
    return status;
}

int32_t ReadByte(Stream& s, LayoutScan* scan, uint8_t* byte) {
    const int32_t at = s.position();
    const int32_t status = s.ReadExact(byte, 1);
    return status == VEK_OK ? VEK_OK : Stop(scan, status, at);
}

int32_t ReadExtension(Stream& s, LayoutScan* scan, LayoutRecord* record,
                      std::vector<char>& buffer) {
    LayoutExtension extension{s.position() - 1, 0, {}};
    char field[kLengthDigits];
    int32_t status = s.ReadExact(field, kLengthDigits);
    if (status != VEK_OK) {
        return Stop(scan, status, extension.offset);
    }
    extension.length = Digits(field, kLengthDigits);
    if (extension.length < 0) {
        return Stop(scan, ERR_BAD_FORMAT, extension.offset);
    }
    // The parser reads the content in one call.
    buffer.resize(static_cast<size_t>(std::max(extension.length, kBlockMax)));
    status = s.ReadExact(buffer.data(), extension.length);
    if (status != VEK_OK) {
        return Stop(scan, status, extension.offset);
    }
    extension.content.assign(
        buffer.data(), std::min(static_cast<size_t>(extension.length), kExtensionContentShown));
    if (extension.length == 2 && extension.content == "ZP") {
        record->markedSkip = true;
    }
    record->extensions.push_back(std::move(extension));
    return VEK_OK;
}

int32_t ReadHeader(Stream& s, LayoutScan* scan, LayoutRecord* record, std::vector<char>& buffer) {
    record->offset = s.position();
    uint8_t byte = 0;
    if (ReadByte(s, scan, &byte) != VEK_OK) {
        return scan->status;
    }
    if (byte == kFormFeed) {
        record->formFeed = true;
        return VEK_OK;
    }
    record->line.push_back(static_cast<char>(byte));
    for (;;) {
        if (ReadByte(s, scan, &byte) != VEK_OK) {
            return scan->status;
        }
        if (!IsDigit(byte)) {
            break;
        }
        if (record->line.size() == kLineMax) {
            return Stop(scan, ERR_BAD_FORMAT, s.position() - 1);
        }
        record->line.push_back(static_cast<char>(byte));
    }
    while (byte == kExtensionMark) {
        if (ReadExtension(s, scan, record, buffer) != VEK_OK ||
            ReadByte(s, scan, &byte) != VEK_OK) {
            return scan->status;
        }
    }
    if (byte != kLineFeed) {
        return Stop(scan, ERR_BAD_FORMAT, s.position() - 1);
    }
    record->lineFeed = s.position() - 1;
    // The parser judges the kind after a "ZP" block has made it 3.
    record->kind = record->markedSkip ? '3' : record->line[0];
    if (record->kind < '0' || record->kind > '3') {
        return Stop(scan, ERR_BAD_FORMAT, record->offset);
    }
    return VEK_OK;
}

// The length field at `at` again, when the block reader delivered nothing from it: empty for
// "0000", the four bytes otherwise. The stream is left after the field.
std::string BadLengthField(Stream& s, int32_t at) {
    char field[kLengthDigits];
    if (s.SeekTo(at) != VEK_OK || s.ReadExact(field, kLengthDigits) != VEK_OK ||
        Digits(field, kLengthDigits) >= 0) {
        return {};
    }
    return std::string(field, kLengthDigits);
}

int32_t ReadBlocks(Stream& s, LayoutScan* scan, LayoutRecord* record, std::vector<char>& buffer) {
    buffer.resize(kBlockMax);
    int32_t remainder = 0;
    for (;;) {
        LayoutBlock block{s.position(), 0, {}};
        int32_t result = s.ReadBlock(&remainder, buffer.data(), kBlockMax);
        if (result == ERR_END_OF_DATA) {
            record->endOfPage = block.offset;
            return VEK_OK;
        }
        if (result < 0) {
            return Stop(scan, result, block.offset);
        }
        block.length = result;
        if (result == 0) {
            block.badField = BadLengthField(s, block.offset);
        }
        // A block longer than the buffer arrives in several calls.
        while (remainder != 0) {
            result = s.ReadBlock(&remainder, buffer.data(), kBlockMax);
            if (result < 0) {
                return Stop(scan, result, block.offset);
            }
            block.length += result;
        }
        record->dataBytes += block.length;
        record->blocks.push_back(std::move(block));
    }
}

} // namespace

size_t LayoutRecord::BadLengthFields() const {
    size_t bad = 0;
    for (const LayoutBlock& b : blocks) {
        bad += b.badField.empty() ? 0 : 1;
    }
    return bad;
}

LayoutScan WalkPdaLayout(const std::string& name) {
    IOFns fns{};
    const IoHandle handle = OpenDefaultStream(name, &fns);
    Stream s(fns, handle);
    LayoutScan scan;
    scan.streamLength = s.SeekEnd();
    if (scan.streamLength < 0) {
        Stop(&scan, scan.streamLength, 0);
        return scan;
    }
    if (s.SeekTo(0) != VEK_OK) {
        Stop(&scan, ERR_SEEK, 0);
        return scan;
    }
    std::vector<char> buffer(kBlockMax);
    for (;;) {
        scan.records.emplace_back();
        LayoutRecord* record = &scan.records.back();
        if (ReadHeader(s, &scan, record, buffer) != VEK_OK ||
            ReadBlocks(s, &scan, record, buffer) != VEK_OK) {
            return scan;
        }
        if (record->IsPage()) {
            break;
        }
    }
    int32_t after = s.position();
    uint8_t byte = 0;
    if (after < scan.streamLength && s.ReadExact(&byte, 1) == VEK_OK && byte == kFormFeed) {
        scan.endOfDocument = after;
        ++after;
    }
    if (scan.streamLength > after) {
        scan.trailingBytes = scan.streamLength - after;
    }
    return scan;
}

} // namespace vektools
