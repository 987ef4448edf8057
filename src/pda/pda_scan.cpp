// pda_scan.cpp - the layout walk behind the tools' view of a PDA stream, built on the layout's
// exact reads, block reader and digit parser so that it reads every byte as the driver does.
#include "pda/pda_scan.h"

#include "io/io_dispatch.h"
#include "pda/pda_layout.h"

namespace {

constexpr size_t kLineMax = 60; // kind character and digits of a header line, as the parser holds

bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// Records where and why the walk stopped; returns the status.
int32_t Stop(PdaScan* scan, int32_t status, int32_t offset) {
    scan->status = status;
    scan->statusOffset = offset;
    return status;
}

// One byte at the present position; on failure the walk stops where the byte was wanted.
int32_t ReadByte(PdaDocument* document, PdaScan* scan, uint8_t* byte) {
    const int32_t at = document->currentPosition;
    const int32_t status = PdaReadExact(document, byte, 1);
    return status == VEK_OK ? VEK_OK : Stop(scan, status, at);
}

int32_t ReadExtension(PdaDocument* document, PdaScan* scan, PdaScanRecord* record,
                      std::vector<char>& buffer) {
    PdaScanExtension extension{document->currentPosition - 1, 0, {}};
    char field[kPdaLengthDigits];
    int32_t status = PdaReadExact(document, field, kPdaLengthDigits);
    if (status != VEK_OK) {
        return Stop(scan, status, extension.offset);
    }
    extension.length = PdaParseDigits(field, kPdaLengthDigits);
    if (extension.length < 0) {
        return Stop(scan, ERR_BAD_FORMAT, extension.offset);
    }
    for (int32_t remaining = extension.length; remaining > 0;) {
        const int32_t piece = remaining < kPdaBlockMax ? remaining : kPdaBlockMax;
        status = PdaReadExact(document, buffer.data(), piece);
        if (status != VEK_OK) {
            return Stop(scan, status, extension.offset);
        }
        const size_t room = kPdaScanContentShown - extension.content.size();
        extension.content.append(
            buffer.data(), piece < static_cast<int32_t>(room) ? static_cast<size_t>(piece) : room);
        remaining -= piece;
    }
    if (extension.length == 2 && extension.content == "ZP") {
        record->markedSkip = true;
    }
    record->extensions.push_back(std::move(extension));
    return VEK_OK;
}

int32_t ReadHeader(PdaDocument* document, PdaScan* scan, PdaScanRecord* record,
                   std::vector<char>& buffer) {
    record->offset = document->currentPosition;
    uint8_t byte = 0;
    if (ReadByte(document, scan, &byte) != VEK_OK) {
        return scan->status;
    }
    if (byte == kPdaFormFeed) {
        record->formFeed = true;
        return VEK_OK;
    }
    record->line.push_back(static_cast<char>(byte));
    for (;;) {
        if (ReadByte(document, scan, &byte) != VEK_OK) {
            return scan->status;
        }
        if (!IsDigit(byte)) {
            break;
        }
        if (record->line.size() == kLineMax) {
            return Stop(scan, ERR_BAD_FORMAT, document->currentPosition - 1);
        }
        record->line.push_back(static_cast<char>(byte));
    }
    while (byte == kPdaExtension) {
        if (ReadExtension(document, scan, record, buffer) != VEK_OK ||
            ReadByte(document, scan, &byte) != VEK_OK) {
            return scan->status;
        }
    }
    if (byte != kPdaLineFeed) {
        return Stop(scan, ERR_BAD_FORMAT, document->currentPosition - 1);
    }
    record->lineFeed = document->currentPosition - 1;
    // The parser judges the kind after a "ZP" block has made it 3.
    record->kind = record->markedSkip ? '3' : record->line[0];
    if (record->kind < '0' || record->kind > '3') {
        return Stop(scan, ERR_BAD_FORMAT, record->offset);
    }
    return VEK_OK;
}

// The length field at `at` again, when the block reader delivered nothing from it: empty for
// "0000", the four bytes otherwise.
std::string BadLengthField(PdaDocument* document, int32_t at) {
    char field[kPdaLengthDigits];
    if (PdaSeekTo(document, at) != VEK_OK ||
        PdaReadExact(document, field, kPdaLengthDigits) != VEK_OK ||
        PdaParseDigits(field, kPdaLengthDigits) >= 0) {
        return {};
    }
    return std::string(field, kPdaLengthDigits);
}

int32_t ReadBlocks(PdaDocument* document, PdaScan* scan, PdaScanRecord* record,
                   std::vector<char>& buffer) {
    int32_t remainder = 0;
    for (;;) {
        PdaScanBlock block{document->currentPosition, 0, {}};
        int32_t result = PdaReadBlock(document, &remainder, buffer.data(), kPdaBlockMax);
        if (result == ERR_END_OF_DATA) {
            record->endOfPage = block.offset;
            return VEK_OK;
        }
        if (result < 0) {
            return Stop(scan, result, block.offset);
        }
        block.length = result;
        if (result == 0) {
            block.badField = BadLengthField(document, block.offset);
        }
        // A block longer than the buffer arrives in several calls.
        while (remainder != 0) {
            result = PdaReadBlock(document, &remainder, buffer.data(), kPdaBlockMax);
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

int32_t PdaScanLayout(PdaDocument* document, PdaScan* scan) {
    *scan = PdaScan{};
    document->currentPosition = -1;
    scan->streamLength = IoCallSeek(&document->ioFns, document->handle, 0, VEK_SEEK_END);
    document->currentPosition = scan->streamLength;
    if (PdaSeekTo(document, 0) != VEK_OK) {
        return Stop(scan, ERR_SEEK, 0);
    }
    std::vector<char> buffer(kPdaBlockMax);
    for (;;) {
        scan->records.emplace_back();
        PdaScanRecord* record = &scan->records.back();
        if (ReadHeader(document, scan, record, buffer) != VEK_OK ||
            ReadBlocks(document, scan, record, buffer) != VEK_OK) {
            return scan->status;
        }
        if (record->IsPage()) {
            break;
        }
    }
    int32_t after = document->currentPosition;
    uint8_t byte = 0;
    if (PdaReadExact(document, &byte, 1) == VEK_OK && byte == kPdaFormFeed) {
        scan->endOfDocument = after;
        ++after;
    }
    if (scan->streamLength > after) {
        scan->trailingBytes = scan->streamLength - after;
    }
    return VEK_OK;
}
