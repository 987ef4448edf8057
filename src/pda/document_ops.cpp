// document_ops.cpp - document open and close, and the page questions of a one-page document.
#include "deroridu.h"
#include "driver/document.h"
#include "host/tag_access.h"
#include "io/io_dispatch.h"
#include "pda/page.h"
#include "pda/pda_layout.h"

extern "C" int32_t VEK_CALL VekPdaDocOpen(PdaDocument* document) {
    VekTagValue refused = 0;
    if (VektTagGetValue(VektTagListFind(document->tags, TAG_OPEN_REFUSED), &refused) == 0 &&
        refused != 0) {
        return ERR_BAD_FORMAT;
    }
    // A document that already holds a stream is refused, not re-opened over it: its stream
    // would leak, and closing it here would free pages the host still holds.
    if (document->handle >= 0) {
        return ERR_OPEN;
    }
    const ReadingOutcome reading = OpenForReading(&document->ioFns, document->tags);
    document->handle = reading.result;
    if (document->handle >= 0) {
        // A stream that cannot be put at 0 cannot be parsed from there, and none of its
        // positions would be known.
        document->currentPosition = -1;
        int32_t status = PdaSeekTo(document, 0);
        if (status == VEK_OK) {
            status = PdaParseHeader(document);
        }
        if (status != VEK_OK) {
            // Without its work buffers the parser has not read the stream; it stays open.
            if (status != ERR_NO_MEMORY) {
                VekPdaDocClose(document);
            }
            document->lastStatus = status;
            return status;
        }
    } else if (!reading.nameAbsent) {
        // Only a name that does not exist is created: any other failure says nothing about
        // a document that may well be there, and creating would replace it.
        document->lastStatus = reading.result;
        return reading.result;
    } else {
        document->handle = OpenForWriting(&document->ioFns, document->tags, reading.result);
        if (document->handle < 0) {
            document->lastStatus = document->handle;
            return document->handle;
        }
        document->endPosition = 0;
        document->headerPosition = 0;
        // The new stream stands at 0 and holds no header yet; positions an earlier open left
        // would skip seeks or let a header rewrite land on it.
        document->currentPosition = 0;
        document->dataStart = 0;
        document->headerLineLength = 0;
        document->writeMode = 1;
        document->pageWritten = 0;
        // Until a page is written the document describes the page it would write, never what
        // an earlier open left in the block.
        PdaResetDescription(document->pageInfo);
    }
    VektTagSetValue(VektTagListFind(document->tags, TAG_OPEN_MODE), VEK_OPEN_MODE_DEFAULT);
    return VEK_OK;
}

extern "C" int32_t VEK_CALL VekPdaDocClose(PdaDocument* document) {
    while (!PdaNoPagesOpen(document)) {
        VekPdaPageClose(reinterpret_cast<PdaPage*>(document->pages.nextPage));
    }
    int32_t status = VEK_OK;
    if (document->handle >= 0) {
        // Bytes the default file functions still hold back must reach the file before it
        // goes. The default Close hands them on and reports a failure itself; a table whose
        // Close is another function may never reach it, so they are handed on first. Either
        // failure is returned and recorded; the stream is closed all the same.
        if (document->ioFns.Close != IoClose) {
            status = IoFlushDefault(document->handle);
        }
        const int32_t closed = IoCallClose(&document->ioFns, document->handle);
        document->handle = -1;
        if (status == VEK_OK && closed < 0) {
            status = closed;
        }
        if (status < 0) {
            document->lastStatus = status;
        }
    }
    return status;
}

extern "C" int32_t VEK_CALL VekPdaDocPageCount(PdaDocument* document) {
    return document->writeMode == 1 && document->pageWritten == 0 ? 0 : 1;
}

extern "C" int32_t VEK_CALL VekPdaDocPageCheck(PdaDocument* document, int32_t, int32_t* result) {
    if (result != nullptr) {
        *result = 1;
    }
    return VekPdaDocPageCount(document);
}

extern "C" int32_t VEK_CALL VekPdaDocPageMove(PdaDocument*, int32_t, int32_t, int32_t) {
    return VEK_OK;
}

extern "C" int32_t VEK_CALL VekPdaDocPageDelete(PdaDocument*, int32_t, int32_t) {
    return VEK_OK;
}
