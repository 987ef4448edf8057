// host_state.h - the records behind the host library's handles, the registry of live handles
// and the test switch, shared by the library's exports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "deroridu.h"

namespace deroridu {

// A tag's stored elements: up to kInPlace bytes (a rational, a short text) in the record
// itself, more on the heap. New bytes are zero.
class TagBytes {
  public:
    TagBytes() = default;
    ~TagBytes() { delete[] heap_; }
    TagBytes(const TagBytes&) = delete;
    TagBytes& operator=(const TagBytes&) = delete;

    size_t size() const { return size_; }
    uint8_t* data() { return heap_ != nullptr ? heap_ : inPlace_; }
    const uint8_t* data() const { return heap_ != nullptr ? heap_ : inPlace_; }
    // Grows to `bytes`. May throw std::bad_alloc, leaving the bytes as they were.
    void grow(size_t bytes);
    // `bytes` zero bytes in place of the old ones. May throw std::bad_alloc, leaving the
    // bytes as they were.
    void replace(size_t bytes);

  private:
    static constexpr size_t kInPlace = 16;
    uint8_t inPlace_[kInPlace] = {};
    uint8_t* heap_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = kInPlace;
};

} // namespace deroridu

// A tag. `heldType` is the kind of the stored elements: the creation type, except that a text
// tag holds whichever text kind was stored last.
struct VektTagRecord {
    uint32_t number = 0;
    uint32_t type = 0;
    uint32_t heldType = 0;
    uint32_t flags = 0;
    VekTagValue value = 0;
    deroridu::TagBytes data;
    VektTagListRecord* owner = nullptr;
};

// A tag list; it owns every tag in it.
struct VektTagListRecord {
    std::vector<VektTagRecord*> tags;
};

namespace deroridu {

namespace detail {
// Non-zero while the test switch is armed: only then does a call ask it.
extern std::atomic<uint32_t> gSwitchArmed;
bool consumeSwitch(uint32_t function, int32_t* status);
// True when the record is one this library made, of the kind, and has not freed.
bool isLive(const void* record, bool list);
} // namespace detail

// One call of an export: counts the call against the test switch. The lookups accept only
// handles this library made and has not freed, of the matching kind; they take no lock, so that
// calls on different lists run side by side. Making and freeing handles lock one shard of the
// registry for a moment. Inline: every export makes one, and most make nothing else.
class Call {
  public:
    explicit Call(uint32_t function) {
        if (detail::gSwitchArmed.load(std::memory_order_acquire) != 0) {
            failed_ = detail::consumeSwitch(function, &status_);
        }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // True when the test switch fires on this call; status() is then the status to return.
    bool failed() const { return failed_; }
    int32_t status() const { return status_; }

    VektTagRecord* tag(Tag handle) const {
        return detail::isLive(handle, false) ? handle : nullptr;
    }
    VektTagListRecord* list(TagList handle) const {
        return detail::isLive(handle, true) ? handle : nullptr;
    }
    void track(const VektTagRecord* tag);      // may throw std::bad_alloc
    void track(const VektTagListRecord* list); // may throw std::bad_alloc
    void forget(const VektTagRecord* tag);
    void forget(const VektTagListRecord* list);

  private:
    bool failed_ = false;
    int32_t status_ = 0;
};

// Counts one call of `function` against the test switch, for the calls that run caller code.
// True when this call must fail with *status.
bool switchFires(uint32_t function, int32_t* status);

// Runs body, turning any exception (an allocation failure) into `onFailure`, so that nothing
// is thrown across the C boundary.
template <typename Result, typename Body>
Result guarded(Result onFailure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}

} // namespace deroridu
