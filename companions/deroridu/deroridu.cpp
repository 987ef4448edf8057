// deroridu.cpp - the tag list and tag exports of the host library. Each runs its work on one of
// two ways: straight away when the test switch is disarmed and its handle's entry is found at
// once, as in nearly every call, or on the checked way, which counts the switch, settles the
// lookup under the registry's rules and answers a refused handle. The exports that allocate run
// under `guarded`; the others cannot throw.
#include <cstring>
#include <type_traits>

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

// Counts elements of the held kind, not bytes: 6 bytes held as wide text are 3. The divisor is
// never 0, because VektTagCreate refuses types without a size and VektTagSetData changes heldType
// only from one text kind to the other.
uint32_t storedCount(const VektTagRecord& tag) {
    return static_cast<uint32_t>(tag.data.size() / elementSize(tag.heldType));
}

// What a call that the test switch fails returns: null from the functions returning a handle.
int32_t switchedResult(const Call& call, int32_t) {
    return call.status();
}
Tag switchedResult(const Call&, Tag) {
    return nullptr;
}

// Runs `body` for a call of `function` once the test switch has let it through.
template <typename Result, typename Body>
[[gnu::noinline]] Result countedChecked(uint32_t function, Body body) {
    Call call(function);
    if (call.failed()) {
        return switchedResult(call, Result{});
    }
    return body();
}

// A call that makes something: most find the switch disarmed and run `body` straight away,
// without the checked way's frame and call.
template <typename Result, typename Body>
Result counted(uint32_t function, Body body) {
    if (deroridu::detail::switchDisarmed()) {
        return body();
    }
    return countedChecked<Result>(function, body);
}

// The checked way of a call on one handle: the test switch counted, the lookup settled, a
// refused handle answered with `refused`; `body` runs on the live record.
template <typename Record, typename Result, typename Body>
[[gnu::noinline]] Result onChecked(uint32_t function, Record* handle, Result refused, Body body) {
    Call call(function);
    if (call.failed()) {
        return switchedResult(call, refused);
    }
    constexpr bool kList = std::is_same<Record, VektTagListRecord>::value;
    return deroridu::detail::isLive(handle, kList) ? body(handle) : refused;
}

// A call on one handle: `body` runs on the live record. Most calls find the switch disarmed and
// their handle's entry at once: they run `body` straight away, without the checked way's frame
// and calls.
template <typename Record, typename Result, typename Body>
Result on(uint32_t function, Record* handle, Result refused, Body body) {
    constexpr bool kList = std::is_same<Record, VektTagListRecord>::value;
    if (deroridu::detail::switchDisarmed() && deroridu::detail::foundLive(handle, kList)) {
        return body(handle);
    }
    return onChecked(function, handle, refused, body);
}

// VektTagListAdd's checked way; may throw std::bad_alloc, with nothing changed.
int32_t addCheckedBody(TagList list, Tag tag) {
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
}

// VektTagListAdd's checked way.
[[gnu::noinline]] int32_t addChecked(TagList list, Tag tag) noexcept {
    return guarded<int32_t>(VEKT_ERR_NO_MEMORY, [=] { return addCheckedBody(list, tag); });
}

} // namespace

extern "C" {

int32_t VEK_CALL VektTagListCreate(TagList* list) {
    return counted<int32_t>(VEKT_ORD_LIST_CREATE, [=]() -> int32_t {
        if (!list) {
            return VEKT_ERR_INVALID;
        }
        VektTagListRecord* created = deroridu::newList();
        if (!created) {
            return VEKT_ERR_NO_MEMORY;
        }
        *list = created;
        return 0;
    });
}

int32_t VEK_CALL VektTagListDestroy(TagList list) {
    return on(VEKT_ORD_LIST_DESTROY, list, int32_t{VEKT_ERR_INVALID},
              [](VektTagListRecord* record) -> int32_t {
                  deroridu::destroy(record);
                  return 0;
              });
}

Tag VEK_CALL VektTagCreate(uint32_t number, uint32_t type, uint32_t /*reserved*/) {
    return counted<Tag>(VEKT_ORD_TAG_CREATE, [=]() -> Tag {
        return elementSize(type) != 0 ? deroridu::newTag(number, type) : nullptr;
    });
}

int32_t VEK_CALL VektTagListAdd(TagList list, Tag tag) {
    if (deroridu::detail::switchDisarmed() && deroridu::detail::foundLive(tag, false) &&
        !tag->owner && deroridu::detail::foundLive(list, true) && list->tags.hasRoom()) {
        list->tags.pushInRoom(tag);
        tag->owner = list;
        return 0;
    }
    return addChecked(list, tag);
}

Tag VEK_CALL VektTagListFind(TagList list, uint32_t number) {
    return on(VEKT_ORD_LIST_FIND, list, Tag{nullptr}, [=](VektTagListRecord* record) -> Tag {
        for (VektTagRecord* tag : record->tags) {
            if (tag->number == number) {
                return tag;
            }
        }
        return nullptr;
    });
}

int32_t VEK_CALL VektTagListCount(TagList list) {
    return on(VEKT_ORD_LIST_COUNT, list, int32_t{VEKT_ERR_INVALID},
              [](VektTagListRecord* record) -> int32_t {
                  return static_cast<int32_t>(record->tags.size());
              });
}

Tag VEK_CALL VektTagListAt(TagList list, int32_t index) {
    return on(VEKT_ORD_LIST_AT, list, Tag{nullptr}, [=](VektTagListRecord* record) -> Tag {
        if (index < 0 || static_cast<uint32_t>(index) >= record->tags.size()) {
            return nullptr;
        }
        return record->tags[static_cast<uint32_t>(index)];
    });
}

int32_t VEK_CALL VektTagGetFlags(Tag tag, uint32_t* flags) {
    return on(VEKT_ORD_TAG_GET_FLAGS, tag, int32_t{VEKT_ERR_INVALID},
              [=](VektTagRecord* record) -> int32_t {
                  if (!flags) {
                      return VEKT_ERR_INVALID;
                  }
                  *flags = record->flags;
                  return 0;
              });
}

int32_t VEK_CALL VektTagSetFlags(Tag tag, uint32_t flags) {
    return on(VEKT_ORD_TAG_SET_FLAGS, tag, int32_t{VEKT_ERR_INVALID},
              [=](VektTagRecord* record) -> int32_t {
                  record->flags = flags;
                  return 0;
              });
}

int32_t VEK_CALL VektTagGetValue(Tag tag, VekTagValue* value) {
    return on(VEKT_ORD_TAG_GET_VALUE, tag, int32_t{VEKT_ERR_INVALID},
              [=](VektTagRecord* record) -> int32_t {
                  if (!value) {
                      return VEKT_ERR_INVALID;
                  }
                  *value = record->value;
                  return 0;
              });
}

int32_t VEK_CALL VektTagSetValue(Tag tag, VekTagValue value) {
    return on(VEKT_ORD_TAG_SET_VALUE, tag, int32_t{VEKT_ERR_INVALID},
              [=](VektTagRecord* record) -> int32_t {
                  record->value = value;
                  record->flags |= VEKT_FLAG_CHANGED;
                  return 0;
              });
}

int32_t VEK_CALL VektTagGetCount(Tag tag, uint32_t* count) {
    return on(VEKT_ORD_TAG_GET_COUNT, tag, int32_t{VEKT_ERR_INVALID},
              [=](VektTagRecord* record) -> int32_t {
                  if (!count) {
                      return VEKT_ERR_INVALID;
                  }
                  *count = storedCount(*record);
                  return 0;
              });
}

int32_t VEK_CALL VektTagUnicodeGetCount(Tag tag, uint32_t* count) {
    return on(VEKT_FN_UNICODE_GET_COUNT, tag, int32_t{VEKT_ERR_INVALID},
              [=](VektTagRecord* record) -> int32_t {
                  if (!count) {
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
    return on(VEKT_ORD_TAG_GET_DATA, tag, int32_t{VEKT_ERR_INVALID},
              [=](VektTagRecord* record) -> int32_t {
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
                  std::memcpy(buffer, record->data.data() + size_t{first} * size,
                              size_t{count} * size);
                  return 0;
              });
}

int32_t VEK_CALL VektTagSetData(Tag tag, uint32_t first, uint32_t type, uint32_t count,
                                const void* data) {
    return guarded<int32_t>(VEKT_ERR_NO_MEMORY, [=]() -> int32_t {
        return on(VEKT_ORD_TAG_SET_DATA, tag, int32_t{VEKT_ERR_INVALID},
                  [=](VektTagRecord* record) -> int32_t {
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
                      // Storing the other text kind starts from empty data; either way the old
                      // data stays as it was when the allocation fails.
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
    });
}

} // extern "C"
