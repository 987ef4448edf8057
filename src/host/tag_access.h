// tag_access.h - what a document learns from its tag list: the file name, narrow or wide, the
// open settings, and the one call of the I/O table they turn into.
#pragma once

#include <string>

#include "host/text_convert.h"
#include "vekpda.h"

// The tag's value; throws VekException with ERR_TAG_MISSING when the tag is absent and with the
// host's status when reading fails.
VekTagValue GetTagValue(TagList tags, uint32_t number);
// The tag's narrow text, exactly as many characters as the host counts; throws the host's
// status.
std::string GetTagTextA(Tag tag);
// The text of the file-name tag as UTF-16, narrow or wide; throws ERR_TAG_MISSING, ERR_IO when
// a wide name cannot be read from this host, or the host's status.
WideString GetDocumentNameW(TagList tags);

struct OpenTags {
    WideString name;
    VekTagValue mode;
    VekTagValue signature;
    VekTagValue base;
    VekTagValue flags;
};
// The name, then the open mode, signature, base and flags, in this order; the first failure
// throws and the later tags are not read.
OpenTags ReadOpenTags(TagList tags);

// What the opening for reading came to: the handle or a status, and whether that failure says
// that no document of the name exists (or that the open flags ask for a new one), which alone
// lets a create follow.
struct ReadingOutcome {
    int32_t result;
    bool nameAbsent;
};

// Opens the named document for reading through the table's OpenURL. A failure of the host's
// tag functions is returned as it is, never taken for an absent name; of the table's results,
// ERR_OPEN and ERR_FILE_NOT_FOUND say that the name does not exist. Never throws.
ReadingOutcome OpenForReading(const IOFns* fns, TagList tags);
// Creates the document through the table's Open when the open tags allow it; readingStatus is
// the failure of OpenForReading, returned unchanged when they do not. Returns the handle or a
// status; never throws.
int32_t OpenForWriting(const IOFns* fns, TagList tags, int32_t readingStatus);
