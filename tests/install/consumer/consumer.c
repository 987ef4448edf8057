/* consumer.c - a host built against an installed VEKPDA: writes a small uncompressed page
 * through the driver, reads it back and checks every byte and the description; does the same
 * through a memory name of the memory-stream library it links; and reads a sample when given
 * one. */
#include <stdio.h>
#include <string.h>

#include "deroridu.h"
#include "vekpda.h"
#include "vekramn.h"
#include "vekstatus.h"

/* A command-line check whose exit status is its result: 2 for a wrong argument count, 1 for a
   failed step, 0 otherwise. One 40-byte page (16 / 8 * 20) goes through Write and ReadBack, first
   under a disk name, then under memory names with MoveMemoryFile between the two. Writing and
   reading use separate documents, so only the named file links them. Within a document the name
   tag must be set before opening, and a new page's tags before its data. */
enum { kWidth = 16, kHeight = 20, kBytes = kWidth / 8 * kHeight };

static int SetName(PdaDocument* document, const char* name) {
    Tag tag = VektTagListFind(VekPdaDocTags(document), TAG_FILE_NAME);
    return VektTagSetData(tag, 0, VEKT_TYPE_ASCII, (uint32_t)strlen(name), name);
}

/* The value starts at 0, so a lookup that stores nothing yields 0, which equals none of the values
   ReadBack expects (16, 20 and 1). */
static uint32_t ValueOf(TagList tags, uint32_t number) {
    VekTagValue value = 0;
    VektTagGetValue(VektTagListFind(tags, number), &value);
    return (uint32_t)value;
}

static int Write(const char* name, const unsigned char* bytes) {
    PdaDocument* document = NULL;
    PdaPage* page = NULL;
    /* A rational is two 32-bit numbers, numerator then denominator: this is 300/1, passed below
       with a count of 1, not 2. */
    const uint32_t resolution[2] = {300, 1};
    TagList tags;
    if (VekPdaNew(&document) != 0 || SetName(document, name) != 0 || VekPdaDocOpen(document) != 0 ||
        VekPdaPageOpen(document, &page, 1, 1) != 0) {
        return 1;
    }
    tags = VekPdaPageTags(page);
    VektTagSetValue(VektTagListFind(tags, TAG_IMAGE_WIDTH), kWidth);
    VektTagSetValue(VektTagListFind(tags, TAG_IMAGE_LENGTH), kHeight);
    VektTagSetValue(VektTagListFind(tags, TAG_COMPRESSION), 1);
    VektTagSetData(VektTagListFind(tags, TAG_X_RESOLUTION), 0, VEKT_TYPE_RATIONAL, 1, resolution);
    VektTagSetData(VektTagListFind(tags, TAG_Y_RESOLUTION), 0, VEKT_TYPE_RATIONAL, 1, resolution);
    if (VekPdaPageWrite(page, bytes, kBytes) != kBytes || VekPdaPageClose(page) != 0) {
        return 1;
    }
    VekPdaDocClose(document);
    return VekPdaFree(document);
}

/* Reads the page of a document to its end marker; 0 when it reads cleanly. */
static int ReadSample(const char* name) {
    PdaDocument* document = NULL;
    PdaPage* page = NULL;
    static unsigned char bytes[32768];
    int32_t n;
    long total = 0;
    if (VekPdaNew(&document) != 0 || SetName(document, name) != 0) {
        return 1;
    }
    VektTagSetValue(VektTagListFind(VekPdaDocTags(document), TAG_OPEN_FLAGS), VEK_MODE_READ);
    if (VekPdaDocOpen(document) != 0 || VekPdaPageOpen(document, &page, 1, 0) != 0) {
        /* The status is fetched from the document, so this must come before VekPdaFree. */
        const char* status = VekStatusName(VekPdaError(document));
        fprintf(stderr, "consumer: %s: %s\n", name, status != NULL ? status : "no status");
        VekPdaFree(document);
        return 1;
    }
    /* A full buffer means more may follow; a short or negative result ends the loop and stays in
       n, uncounted. For 70000 bytes, total reaches 65536 and the last 4464 are added when
       printing. */
    while ((n = VekPdaPageRead(page, bytes, sizeof bytes)) == (int32_t)sizeof bytes) {
        total += n;
    }
    VekPdaPageClose(page);
    VekPdaFree(document);
    if (n < 0) {
        return 1;
    }
    printf("consumer: %s: %ld bytes of page data\n", name, total + n);
    return 0;
}

/* The written memory file, taken out of the library and put back under another name. */
static int MoveMemoryFile(const VekWChar* from, const VekWChar* to) {
    void* data = NULL;
    int32_t size = 0;
    int failed;
    if (VekramnTake(from, &data, &size) != 0) {
        return 1;
    }
    /* The file must be larger than the 40 page bytes, since it also carries the description.
       Either failure still reaches the release below. */
    failed = size <= kBytes || VekramnPut(to, data, size) != 0;
    VekramnRelease(data);
    return failed;
}

static int ReadBack(const char* name, const unsigned char* expected) {
    PdaDocument* document = NULL;
    PdaPage* page = NULL;
    /* Twice the page size, so a read that returns too much shows up as a count other than 40. */
    unsigned char bytes[2 * kBytes];
    TagList tags;
    int failed = 0;
    if (VekPdaNew(&document) != 0 || SetName(document, name) != 0 || VekPdaDocOpen(document) != 0 ||
        VekPdaPageOpen(document, &page, 1, 0) != 0) {
        return 1;
    }
    tags = VekPdaPageTags(page);
    /* Failures accumulate instead of returning, so the closing calls below are always reached. */
    failed |= ValueOf(tags, TAG_IMAGE_WIDTH) != kWidth;
    failed |= ValueOf(tags, TAG_IMAGE_LENGTH) != kHeight;
    failed |= ValueOf(tags, TAG_COMPRESSION) != 1;
    failed |= VekPdaPageRead(page, bytes, sizeof bytes) != kBytes;
    failed |= memcmp(bytes, expected, kBytes) != 0;
    /* With all 40 bytes consumed, one more must give -1; the document's error then tells the end
       of data from other failures. */
    failed |= VekPdaPageRead(page, bytes, 1) != -1 || VekPdaError(document) != ERR_END_OF_DATA;
    VekPdaPageClose(page);
    VekPdaDocClose(document);
    VekPdaFree(document);
    return failed;
}

int main(int argc, char** argv) {
    /* Spelled out by character because an L"" literal is wchar_t, whose width varies by platform.
       These must match "mem:w" and "mem:m" below. */
    static const VekWChar kWritten[] = {'m', 'e', 'm', ':', 'w', 0};
    static const VekWChar kMoved[] = {'m', 'e', 'm', ':', 'm', 0};
    unsigned char bytes[kBytes];
    int i;
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: consumer FILE.pda [SAMPLE.pda]\n");
        return 2;
    }
    for (i = 0; i < kBytes; ++i) {
        /* Gives 11, 48, 85 and so on, modulo 256. As 37 is odd, all 40 values differ, so a shifted
           or swapped byte is noticed. */
        bytes[i] = (unsigned char)(i * 37 + 11);
    }
    if (Write(argv[1], bytes) != 0 || ReadBack(argv[1], bytes) != 0) {
        fprintf(stderr, "consumer: %s: the page did not come back as written\n", argv[1]);
        return 1;
    }
    if (Write("mem:w", bytes) != 0 || MoveMemoryFile(kWritten, kMoved) != 0 ||
        ReadBack("mem:m", bytes) != 0) {
        fprintf(stderr, "consumer: the page did not come back through memory files\n");
        return 1;
    }
    printf("consumer: wrote and read back a %d x %d page, on disk and in memory\n", kWidth,
           kHeight);
    return argc == 3 ? ReadSample(argv[2]) : 0;
}
