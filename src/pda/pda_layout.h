// pda_layout.h - the bytes of a PDA stream: header lines, framed data blocks, end markers, and
// the position bookkeeping every read and write of the document shares.
#pragma once

#include <cstdint>

#include "driver/document.h"

constexpr uint8_t kPdaFormFeed = 12;   // a record without a header line; end of document
constexpr uint8_t kPdaEndOfPage = 11;  // stands where the next block's length would begin
constexpr uint8_t kPdaLineFeed = 10;   // ends a header line
constexpr uint8_t kPdaExtension = ','; // begins an extension block of a header line
constexpr int32_t kPdaBlockMax = 2048; // page data bytes per written block
constexpr int kPdaLengthDigits = 4;    // digits of a block or extension length
constexpr int kPdaHeaderBytes = 26;    // the header line the writer makes, LF included
constexpr uint8_t kPdaNoKind = 155;    // compression kind of a record without a kind digit

// Reads records from the present position (set to 0 by the caller) up to the first page
// record and fills the document's page description and positions; clears writeMode. Returns
// 0 or a status, which it also records. It never closes anything: on failure the caller
// decides what becomes of the stream and the open pages.
int32_t PdaParseHeader(PdaDocument* document);

// Writes the 26-byte header line of `info` at the present position: the nearest line the
// format carries. A width or height that needs more than five digits is refused with
// ERR_WIDTH_RANGE or ERR_HEIGHT_RANGE and nothing is written. Otherwise the line is written
// and, once it reached the stream, *onDisk becomes the description it carries; the result is
// the Write's failure, else the status of what the line could not carry (ERR_BAD_FORMAT for a
// resolution outside 13 to 1200 dpi, ERR_WIDTH_RANGE or ERR_HEIGHT_RANGE for a position that
// needs six digits), else the Write result (0 or more). Records nothing.
int32_t PdaWriteHeader(PdaDocument* document, const PageInfo* info, PageInfo* onDisk);

// Delivers up to count bytes of the current framed block, or of the next one after reading its
// length field; where the default stream's window holds them, of the blocks after it too.
// *remainder carries what is left of a block between calls. Returns the bytes delivered (a
// length field with a non-digit delivers 0), ERR_END_OF_DATA at the end-of-page byte, or another
// status. Records nothing.
int32_t PdaReadBlock(PdaDocument* document, int32_t* remainder, void* buffer, int32_t count);

// One Read of exactly count bytes: 0, ERR_READ_SHORT, or the negative Read result.
int32_t PdaReadExact(PdaDocument* document, void* buffer, int32_t count);

// One Write of count bytes (none for 0): the Write result unchanged.
int32_t PdaWriteExact(PdaDocument* document, const void* buffer, int32_t count);
// One Write of count bytes, made even for 0: the Write result unchanged.
int32_t PdaWriteCounted(PdaDocument* document, const void* buffer, int32_t count);

// The position bookkeeping of every read and write: after a result of 0 or more the current
// position moves on by count; after a failure, from an unknown position, or past the largest
// position a stream can have, it is unknown (-1).
void PdaMoved(PdaDocument* document, int32_t result, int32_t count);

// The value of count ASCII digits; 0 for a count below 1; ERR_BAD_FORMAT at a non-digit.
int32_t PdaParseDigits(const char* text, int count);

// PdaParseDigits of a block's length field, without the loop: every block has one. The four
// bytes are taken as one word (the first in the lowest byte): each is a digit when its high
// nibble is 3 and adding 6 to its low nibble carries nothing out of it.
inline int32_t PdaLengthField(const unsigned char* field) {
    static_assert(kPdaLengthDigits == 4, "a length field has four digits");
    const uint32_t word = uint32_t{field[0]} | uint32_t{field[1]} << 8 | uint32_t{field[2]} << 16 |
                          uint32_t{field[3]} << 24;
    if ((word & 0xF0F0F0F0u) != 0x30303030u ||
        ((word + 0x06060606u) & 0xF0F0F0F0u) != 0x30303030u) {
        return ERR_BAD_FORMAT;
    }
    const uint32_t digits = word & 0x0F0F0F0Fu;
    // Two digits a half-word: the first times ten plus the second.
    const uint32_t pairs = (digits & 0x000F000Fu) * 10 + ((digits >> 8) & 0x000F000Fu);
    return static_cast<int32_t>((pairs & 0xFFFFu) * 100 + (pairs >> 16));
}

// Moves the stream to target unless the known position is the target already. 0, or ERR_SEEK
// when it did not land there, when the stream said another position (the position is then
// unknown), or for a negative target, which is never sought.
int32_t PdaSeekTo(PdaDocument* document, int32_t target);

// Writes `info` over the header found at the header position without changing a byte outside
// it: the 26-byte form where that header is one, otherwise a line proper of the same length
// (the long form padded with ignored digits), extension blocks left as they are. Returns as
// PdaWriteHeader does, *onDisk included, or ERR_BAD_FORMAT when the header there is too short
// to carry a description (nothing is written). Records nothing.
int32_t PdaRewriteHeader(PdaDocument* document, const PageInfo* info, PageInfo* onDisk);
