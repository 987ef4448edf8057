// host_state.h - the records behind the host library's handles, the registry of live handles
// and the test switch, shared by the library's exports.
#pragma once

#include <cstdint>
#include <vector>

#include "deroridu.h"

// A tag. `heldType` is the kind of the stored elements: the creation type, except that a text
// tag holds whichever text kind was stored last.
struct VektTagRecord {
    uint32_t number = 0;
    uint32_t type = 0;
    uint32_t heldType = 0;
    uint32_t flags = 0;
    VekTagValue value = 0;
    std::vector<uint8_t> data;
    VektTagListRecord* owner = nullptr;
};

// A tag list; it owns every tag in it.
struct VektTagListRecord {
    std::vector<VektTagRecord*> tags;
};

namespace deroridu {

// One call of an export: counts the call against the test switch. The lookups accept only
// handles this library made and has not freed, of the matching kind; they take no lock, so that
// calls on different lists run side by side. Making and freeing handles lock one shard of the
// registry for a moment.
class Call {
  public:
    explicit Call(uint32_t function);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // True when the test switch fires on this call; status() is then the status to return.
    bool failed() const { return failed_; }
    int32_t status() const { return status_; }

    VektTagRecord* tag(Tag handle) const;
    VektTagListRecord* list(TagList handle) const;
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
