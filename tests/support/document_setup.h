// document_setup.h - setting a document's open tags for tests and fuzz targets: the file name,
// narrow or wide, and the 32-bit open tags. No test framework inside.
#pragma once

#include <cstdint>
#include <string>

#include "deroridu.h"
#include "test_support.h"
#include "vekpda.h"

namespace vektest {

// Stores the name as narrow text of exactly name.size() bytes (a NUL inside stays inside).
inline int32_t SetNarrowName(PdaDocument* document, const std::string& name) {
    Tag tag = VektTagListFind(VekPdaDocTags(document), TAG_FILE_NAME);
    return VektTagSetData(tag, 0, VEKT_TYPE_ASCII, static_cast<uint32_t>(name.size()), name.data());
}

// Stores the name as wide text of exactly name.size() units.
inline int32_t SetWideName(PdaDocument* document, const WString& name) {
    Tag tag = VektTagListFind(VekPdaDocTags(document), TAG_FILE_NAME);
    return VektTagSetData(tag, 0, VEKT_TYPE_WIDE, static_cast<uint32_t>(name.size()), name.data());
}

// Sets a 32-bit tag of the document's list, adding it when the list lacks it.
inline int32_t SetTagValue(PdaDocument* document, uint32_t number, VekTagValue value) {
    TagList tags = VekPdaDocTags(document);
    Tag tag = VektTagListFind(tags, number);
    if (tag == nullptr) {
        tag = VektTagCreate(number, VEKT_TYPE_LONG, 0);
        const int32_t status = VektTagListAdd(tags, tag);
        if (status != 0) {
            return status;
        }
    }
    return VektTagSetValue(tag, value);
}

// The tag's value, or `absent` when the list lacks it or it cannot be read.
inline VekTagValue TagValueOr(PdaDocument* document, uint32_t number, VekTagValue absent) {
    VekTagValue value = absent;
    if (VektTagGetValue(VektTagListFind(VekPdaDocTags(document), number), &value) != 0) {
        return absent;
    }
    return value;
}

} // namespace vektest
