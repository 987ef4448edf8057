/* read_page.c - the walk-through host: opens the PDA document named on the command line for
 * reading, prints the page's description from its tags, reads the page's bytes to their end
 * and closes everything, checking every status. */
#include <stdio.h>
#include <string.h>

#include "deroridu.h"
#include "vekpda.h"
#include "vekstatus.h"

/* A failed step, by the status's name where it has one. */
static int Fail(const char* step, int32_t status) {
    const char* name = VekStatusName(status);
    if (name != NULL) {
        fprintf(stderr, "read_page: %s: %s (%ld)\n", step, name, (long)status);
    } else {
        fprintf(stderr, "read_page: %s: status %ld\n", step, (long)status);
    }
    return 1;
}

static unsigned long ValueOf(TagList tags, uint32_t number) {
    VekTagValue value = 0;
    VektTagGetValue(VektTagListFind(tags, number), &value);
    return (unsigned long)value;
}

int main(int argc, char** argv) {
    static unsigned char bytes[32768];
    PdaDocument* document = NULL;
    PdaPage* page = NULL;
    TagList tags;
    Tag name;
    int32_t status;
    int32_t n;
    unsigned long total = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: read_page FILE.pda\n");
        return 2;
    }
    /* A document with the default open tags; the name in tag 4104, reading only (the default
     * flags would create a document that does not exist). */
    status = VekPdaNew(&document);
    if (status != 0) {
        return Fail("VekPdaNew", status);
    }
    name = VektTagListFind(VekPdaDocTags(document), TAG_FILE_NAME);
    status = VektTagSetData(name, 0, VEKT_TYPE_ASCII, (uint32_t)strlen(argv[1]), argv[1]);
    if (status == 0) {
        status = VektTagSetValue(VektTagListFind(VekPdaDocTags(document), TAG_OPEN_FLAGS),
                                 VEK_MODE_READ);
    }
    if (status != 0) {
        VekPdaFree(document);
        return Fail("the open tags", status);
    }
    status = VekPdaDocOpen(document);
    if (status != 0) {
        VekPdaFree(document);
        return Fail(argv[1], status);
    }
    status = VekPdaPageOpen(document, &page, 1, 0);
    if (status != 0) {
        VekPdaFree(document);
        return Fail("page 1", status);
    }

    tags = VekPdaPageTags(page);
    printf("%s: %lu x %lu, compression %lu\n", argv[1], ValueOf(tags, TAG_IMAGE_WIDTH),
           ValueOf(tags, TAG_IMAGE_LENGTH), ValueOf(tags, TAG_COMPRESSION));
    /* A read returns the count it filled; less than asked at the end, -1 after it. */
    while ((n = VekPdaPageRead(page, bytes, sizeof bytes)) == (int32_t)sizeof bytes) {
        total += (unsigned long)n;
    }
    status = n < 0 ? VekPdaError(document) : 0;
    VekPdaPageClose(page);
    if (status != 0 && status != ERR_END_OF_DATA) {
        VekPdaFree(document);
        return Fail("reading the page", status);
    }
    if (n > 0) {
        total += (unsigned long)n;
    }
    printf("%s: %lu bytes of page data\n", argv[1], total);
    status = VekPdaDocClose(document);
    VekPdaFree(document);
    return status != 0 ? Fail("VekPdaDocClose", status) : 0;
}
