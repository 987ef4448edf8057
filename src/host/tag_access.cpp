// tag_access.cpp - reading the open tags through the host's tag functions and turning them into
// an open or a create of the document's stream.
#include "host/tag_access.h"

#include <atomic>
#include <new>

#include "deroridu.h"
#include "host/name_calls.h"
#include "host/vek_exception.h"
#include "platform.h"

namespace {

using UnicodeCountFn = int32_t(VEK_CALL*)(Tag, uint32_t*);

// The host's wide-count function, looked up once per process. The one word moves from "not
// looked up" to its final state (absent, or the address) in one step, so a concurrent first use
// never takes a lookup in progress for an absent function.
constexpr uintptr_t kNotLookedUp = 0;
constexpr uintptr_t kAbsent = 1;
std::atomic<uintptr_t> g_unicodeCount{kNotLookedUp};

UnicodeCountFn UnicodeCountFunction() {
    uintptr_t state = g_unicodeCount.load(std::memory_order_acquire);
    if (state == kNotLookedUp) {
        uintptr_t found = kAbsent;
        if (plat::Module host = plat::ModuleFindLoaded("deroridu.dll")) {
            if (void* fn = plat::ModuleSymbol(host, "VektTagUnicodeGetCount")) {
                found = reinterpret_cast<uintptr_t>(fn);
            }
        }
        uintptr_t expected = kNotLookedUp;
        if (g_unicodeCount.compare_exchange_strong(expected, found, std::memory_order_acq_rel)) {
            state = found;
        } else {
            state = expected; // another thread published first; its outcome stands
        }
    }
    return state == kAbsent ? nullptr : reinterpret_cast<UnicodeCountFn>(state);
}

// A local-heap buffer for tag data, given back on every path.
template <typename T>
class TagBuffer {
  public:
    explicit TagBuffer(uint32_t count)
        : data_(static_cast<T*>(plat::LocalAllocate(sizeof(T) * (count > 0 ? count : 1), false))) {
        if (data_ == nullptr) {
            throw VekException{ERR_NO_MEMORY}; // no memory is reported as such
        }
    }
    ~TagBuffer() { plat::LocalRelease(data_); }
    TagBuffer(const TagBuffer&) = delete;
    TagBuffer& operator=(const TagBuffer&) = delete;
    T* get() { return data_; }

  private:
    T* data_;
};

void ThrowIfFailed(int32_t status) {
    if (status < 0) {
        throw VekException{status};
    }
}

} // namespace

VekTagValue GetTagValue(TagList tags, uint32_t number) {
    Tag tag = VektTagListFind(tags, number);
    if (tag == nullptr) {
        throw VekException{ERR_TAG_MISSING};
    }
    VekTagValue value = 0;
    ThrowIfFailed(VektTagGetValue(tag, &value));
    return value;
}

namespace {

// The narrow text of a tag, handed to `use` as (bytes, count) while its buffer lives.
template <typename Use>
auto WithTagTextA(Tag tag, Use use) {
    uint32_t count = 0;
    ThrowIfFailed(VektTagGetCount(tag, &count));
    TagBuffer<char> buffer(count);
    ThrowIfFailed(VektTagGetData(tag, 0, VEKT_TYPE_ASCII, count, buffer.get()));
    return use(buffer.get(), count);
}

} // namespace

std::string GetTagTextA(Tag tag) {
    return WithTagTextA(tag,
                        [](const char* text, uint32_t count) { return std::string(text, count); });
}

WideString GetDocumentNameW(TagList tags) {
    Tag tag = VektTagListFind(tags, TAG_FILE_NAME);
    if (tag == nullptr) {
        throw VekException{ERR_TAG_MISSING};
    }
    uint32_t flags = 0;
    ThrowIfFailed(VektTagGetFlags(tag, &flags));
    if ((flags & VEKT_FLAG_WIDE_TEXT) == 0) {
        // GetTagTextA's text widened from its buffer, without a narrow string between.
        return WithTagTextA(
            tag, [](const char* text, uint32_t count) { return ToWideString(text, count); });
    }
    UnicodeCountFn countOf = UnicodeCountFunction();
    if (countOf == nullptr) {
        throw VekException{ERR_IO};
    }
    uint32_t count = 0;
    ThrowIfFailed(countOf(tag, &count));
    TagBuffer<VekWChar> buffer(count);
    ThrowIfFailed(VektTagGetData(tag, 0, VEKT_TYPE_WIDE, count, buffer.get()));
    return WideString(buffer.get(), count);
}

OpenTags ReadOpenTags(TagList tags) {
    OpenTags open;
    open.name = GetDocumentNameW(tags);
    open.mode = GetTagValue(tags, TAG_OPEN_MODE);
    open.signature = GetTagValue(tags, TAG_SIGNATURE);
    open.base = GetTagValue(tags, TAG_BASE_LOCATION);
    open.flags = GetTagValue(tags, TAG_OPEN_FLAGS);
    return open;
}

ReadingOutcome OpenForReading(const IOFns* fns, TagList tags) {
    try {
        const OpenTags open = ReadOpenTags(tags);
        if ((open.flags & VEK_OPEN_NO_EXISTING) != 0) {
            return {ERR_OPEN, true}; // a new document is asked for
        }
        // The name ends at its first NUL, whatever the host counted.
        const int32_t result = IoCallOpenURL(
            fns, open.name.c_str(), static_cast<uint32_t>(open.mode),
            static_cast<uint32_t>(open.signature), reinterpret_cast<const void*>(open.base),
            static_cast<uint32_t>(open.flags) &
                ~static_cast<uint32_t>(VEK_OPEN_NO_EXISTING | VEK_OPEN_MAY_CREATE));
        return {result, result == ERR_OPEN || result == ERR_FILE_NOT_FOUND};
    } catch (const VekException& e) {
        return {e.code, false};
    } catch (const std::bad_alloc&) {
        return {ERR_NO_MEMORY, false}; // a string that cannot grow must not leave the driver
    }
}

int32_t OpenForWriting(const IOFns* fns, TagList tags, int32_t readingStatus) {
    try {
        const OpenTags open = ReadOpenTags(tags);
        if ((open.flags & VEK_OPEN_MAY_CREATE) == 0 && readingStatus != 0) {
            return readingStatus;
        }
        if (open.mode != VEK_OPEN_MODE_DEFAULT) {
            return ERR_BAD_FORMAT;
        }
        // Attributes 0: a new read-write file that replaces an existing one.
        return IoCallOpen(fns, open.name.c_str(), VEK_OPEN_MODE_DEFAULT,
                          static_cast<uint32_t>(open.signature), open.base, 0);
    } catch (const VekException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}
