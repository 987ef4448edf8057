// deroridu.cpp - the tag list and tag exports of the host library.
#include <cstring>

#include "host_state.h"

using deroridu::Call;
using deroridu::guarded;

namespace {

// Bytes per element of each tag type; 0 for a type the library does not know.
size_t elementSize(uint32_t type) {
    switch (type) {
    case VEKT_TYPE_ASCII:
        return 1;
    case VEKT_TYPE_SHORT:
    case VEKT_TYPE_WIDE:
        return 2;
    case VEKT_TYPE_LONG:
        return 4;
    case VEKT_TYPE_RATIONAL:
        return 8;
    default:
        return 0;
    }
}

bool isText(uint32_t type) {
    return type == VEKT_TYPE_ASCII || type == VEKT_TYPE_WIDE;
}

uint32_t storedCount(const VektTagRecord& tag) {
    return static_cast<uint32_t>(tag.data.size() / elementSize(tag.heldType));
}

} // namespace

extern "C" {

int32_t VEK_CALL VektTagListCreate(TagList* list) {
    Call call(VEKT_ORD_LIST_CREATE);
    if (call.failed()) {
        return call.status();
    }
    if (!list) {
        return VEKT_ERR_INVALID;
    }
    VektTagListRecord* created = deroridu::newList();
    if (!created) {
        return VEKT_ERR_NO_MEMORY;
    }
    *list = created;
    return 0;
}

int32_t VEK_CALL VektTagListDestroy(TagList list) {
    return guarded<int32_t>(VEKT_ERR_NO_MEMORY, [&]() -> int32_t {
        Call call(VEKT_ORD_LIST_DESTROY);
        if (call.failed()) {
            return call.status();
        }
        VektTagListRecord* record = call.list(list);
        if (!record) {
            return VEKT_ERR_INVALID;
        }
        deroridu::destroy(record);
        return 0;
    });
}

Tag VEK_CALL VektTagCreate(uint32_t number, uint32_t type, uint32_t /*reserved*/) {
    Call call(VEKT_ORD_TAG_CREATE);
    if (call.failed() || elementSize(type) == 0) {
        return nullptr;
    }
    return deroridu::newTag(number, type);
}

int32_t VEK_CALL VektTagListAdd(TagList list, Tag tag) {
    return guarded<int32_t>(VEKT_ERR_NO_MEMORY, [&]() -> int32_t {
        Call call(VEKT_ORD_LIST_ADD);
        VektTagRecord* record = call.tag(tag);
        if (record && record->owner) {
            return call.failed() ? call.status() : VEKT_ERR_DUPLICATE;
        }
        VektTagListRecord* owner = call.failed() ? nullptr : call.list(list);
        if (!owner) {
            // The tag is the library's from the call on: one that cannot be added is
            // destroyed, since callers have no way to free a tag themselves.
            if (record) {
                deroridu::destroy(record);
            }
            return call.failed() ? call.status() : VEKT_ERR_INVALID;
        }
        if (!record) {
            return VEKT_ERR_INVALID;
        }
        owner->tags.push(record); // may throw, with nothing changed
        record->owner = owner;
        return 0;
    });
}

Tag VEK_CALL VektTagListFind(TagList list, uint32_t number) {
    return guarded<Tag>(nullptr, [&]() -> Tag {
        Call call(VEKT_ORD_LIST_FIND);
        VektTagListRecord* record = call.failed() ? nullptr : call.list(list);
        if (!record) {
            return nullptr;
        }
        for (VektTagRecord* tag : record->tags) {
            if (tag->number == number) {
                return tag;
            }
        }
        return nullptr;
    });
}

int32_t VEK_CALL VektTagListCount(TagList list) {
    return guarded<int32_t>(VEKT_ERR_NO_MEMORY, [&]() -> int32_t {
        Call call(VEKT_ORD_LIST_COUNT);
        if (call.failed()) {
            return call.status();
        }
        VektTagListRecord* record = call.list(list);
        return record ? static_cast<int32_t>(record->tags.size()) : VEKT_ERR_INVALID;
    });
}

Tag VEK_CALL VektTagListAt(TagList list, int32_t index) {
    return guarded<Tag>(nullptr, [&]() -> Tag {
        Call call(VEKT_ORD_LIST_AT);
        VektTagListRecord* record = call.failed() ? nullptr : call.list(list);
        if (!record || index < 0 || static_cast<uint32_t>(index) >= record->tags.size()) {
            return nullptr;
        }
        return record->tags[static_cast<uint32_t>(index)];
    });
}

int32_t VEK_CALL VektTagGetFlags(Tag tag, uint32_t* flags) {
    return guarded<int32_t>(VEKT_ERR_NO_MEMORY, [&]() -> int32_t {
        Call call(VEKT_ORD_TAG_GET_FLAGS);
        if (call.failed()) {
            return call.status();
        }
        VektTagRecord* record = call.tag(tag);
        if (!record || !flags) {
            return VEKT_ERR_INVALID;
        }
        *flags = record->flags;
        return 0;
    });
}

int32_t VEK_CALL VektTagSetFlags(Tag tag, uint32_t flags) {
    return guarded<int32_t>(VEKT_ERR_NO_MEMORY, [&]() -> int32_t {
        Call call(VEKT_ORD_TAG_SET_FLAGS);
        if (call.failed()) {
            return call.status();
        }
        VektTagRecord* record = call.tag(tag);
        if (!record) {
            return VEKT_ERR_INVALID;
        }
        record->flags = flags;
        return 0;
    });
}

int32_t VEK_CALL VektTagGetValue(Tag tag, VekTagValue* value) {
    return guarded<int32_t>(VEKT_ERR_NO_MEMORY, [&]() -> int32_t {
        Call call(VEKT_ORD_TAG_GET_VALUE);
        if (call.failed()) {
            return call.status();
        }
        VektTagRecord* record = call.tag(tag);
        if (!record || !value) {
            return VEKT_ERR_INVALID;
        }
        *value = record->value;
        return 0;
    });
}

int32_t VEK_CALL VektTagSetValue(Tag tag, VekTagValue value) {
    return guarded<int32_t>(VEKT_ERR_NO_MEMORY, [&]() -> int32_t {
        Call call(VEKT_ORD_TAG_SET_VALUE);
        if (call.failed()) {
            return call.status();
        }
        VektTagRecord* record = call.tag(tag);
        if (!record) {
            return VEKT_ERR_INVALID;
        }
        record->value = value;
        record->flags |= VEKT_FLAG_CHANGED;
        return 0;
    });
}

int32_t VEK_CALL VektTagGetCount(Tag tag, uint32_t* count) {
    return guarded<int32_t>(VEKT_ERR_NO_MEMORY, [&]() -> int32_t {
        Call call(VEKT_ORD_TAG_GET_COUNT);
        if (call.failed()) {
            return call.status();
        }
        VektTagRecord* record = call.tag(tag);
        if (!record || !count) {
            return VEKT_ERR_INVALID;
        }
        *count = storedCount(*record);
        return 0;
    });
}

int32_t VEK_CALL VektTagUnicodeGetCount(Tag tag, uint32_t* count) {
    return guarded<int32_t>(VEKT_ERR_NO_MEMORY, [&]() -> int32_t {
        Call call(VEKT_FN_UNICODE_GET_COUNT);
        if (call.failed()) {
            return call.status();
        }
        VektTagRecord* record = call.tag(tag);
        if (!record || !count) {
            return VEKT_ERR_INVALID;
        }
        if (record->heldType != VEKT_TYPE_WIDE) {
            return VEKT_ERR_TYPE;
        }
        *count = storedCount(*record);
        return 0;
    });
}

int32_t VEK_CALL VektTagGetData(Tag tag, uint32_t first, uint32_t type, uint32_t count,
                                void* buffer) {
    return guarded<int32_t>(VEKT_ERR_NO_MEMORY, [&]() -> int32_t {
        Call call(VEKT_ORD_TAG_GET_DATA);
        if (call.failed()) {
            return call.status();
        }
        VektTagRecord* record = call.tag(tag);
        if (!record) {
            return VEKT_ERR_INVALID;
        }
        if (count == 0) {
            return 0;
        }
        if (type != record->heldType) {
            return VEKT_ERR_TYPE;
        }
        if (!buffer) {
            return VEKT_ERR_INVALID;
        }
        if (uint64_t{first} + count > storedCount(*record)) {
            return VEKT_ERR_RANGE;
        }
        const size_t size = elementSize(type);
        std::memcpy(buffer, record->data.data() + size_t{first} * size, size_t{count} * size);
        return 0;
    });
}

int32_t VEK_CALL VektTagSetData(Tag tag, uint32_t first, uint32_t type, uint32_t count,
                                const void* data) {
    return guarded<int32_t>(VEKT_ERR_NO_MEMORY, [&]() -> int32_t {
        Call call(VEKT_ORD_TAG_SET_DATA);
        if (call.failed()) {
            return call.status();
        }
        VektTagRecord* record = call.tag(tag);
        if (!record) {
            return VEKT_ERR_INVALID;
        }
        if (isText(record->type) ? !isText(type) : type != record->type) {
            return VEKT_ERR_TYPE;
        }
        if (count != 0 && !data) {
            return VEKT_ERR_INVALID;
        }
        const uint64_t end = uint64_t{first} + count;
        if (end > UINT32_MAX) {
            return VEKT_ERR_RANGE;
        }
        const size_t size = elementSize(type);
        if (end * size > static_cast<uint64_t>(PTRDIFF_MAX)) {
            return VEKT_ERR_NO_MEMORY;
        }
        const size_t endBytes = static_cast<size_t>(end) * size;
        const size_t firstBytes = size_t{first} * size;
        // Storing the other text kind starts from empty data; either way the old data stays
        // as it was when the allocation fails.
        if (type != record->heldType) {
            record->data.replace(endBytes, firstBytes);
            record->heldType = type;
        } else {
            record->data.grow(endBytes, firstBytes);
        }
        if (count != 0) {
            std::memcpy(record->data.data() + firstBytes, data, size_t{count} * size);
        }
        if (type == VEKT_TYPE_WIDE) {
            record->flags |= VEKT_FLAG_WIDE_TEXT;
        } else if (type == VEKT_TYPE_ASCII) {
            record->flags &= ~uint32_t{VEKT_FLAG_WIDE_TEXT};
        }
        record->flags |= VEKT_FLAG_CHANGED;
        return 0;
    });
}

} // extern "C"
