// io_url.h - the URL side of the default stream functions.
#pragma once

#include "io/io_stream.h"

// The URL branch of IoOpenURLW: when the name or base looks like a URL, resolves it and opens
// it through the URL library's cache, downloading it once when it is not cached. Returns the
// handle of a URL stream; when no URL handle results, the local branch's result for the name
// as passed. A URL that does not fit the record's name is refused with ERR_NO_RESOURCES.
IoHandle UrlOpenOrLocal(IoStream* stream, const VekWChar* name, const VekWChar* base);

// Operations on a URL stream (url set). Reads and seeks fail with -1, never a status.
int32_t UrlStreamRead(IoStream* stream, void* buffer, int32_t count);
int32_t UrlStreamWrite(IoStream* stream);
int32_t UrlStreamSeek(IoStream* stream, int32_t offset, int32_t whence);
int32_t UrlStreamClose(IoStream* stream);

// The URL part of IoStreamRelease: closes the resource and the session and drops the stream's
// reference on the URL library, whatever kind the stream ended as.
void UrlStreamRelease(IoStream* stream);
