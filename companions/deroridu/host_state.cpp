// host_state.cpp - the host library's lock, its registry of live handles and the test switch.
#include "host_state.h"

#include <unordered_map>

namespace deroridu {
namespace {

enum class Kind : uint8_t { Tag, List };

struct State {
    std::mutex mutex;
    // Live handles by complemented address: the registry does not count as a reference to a
    // record, so a leak checker still reports a tag that is never added to a list.
    std::unordered_map<uintptr_t, Kind> live;
    uint32_t failFunction = 0;
    uint32_t failCountdown = 0; // 0: disarmed
    int32_t failStatus = 0;
};

// Never destroyed: a library that frees its tag lists while the process exits still finds
// the state in place.
State& state() {
    static State* const instance = new State;
    return *instance;
}

uintptr_t key(const void* record) {
    return ~reinterpret_cast<uintptr_t>(record);
}

bool isLive(const void* record, Kind kind) {
    if (!record) {
        return false;
    }
    auto& live = state().live;
    auto found = live.find(key(record));
    return found != live.end() && found->second == kind;
}

// Caller holds the lock.
bool consume(uint32_t function, int32_t* status) {
    State& s = state();
    if (s.failCountdown == 0 || s.failFunction != function) {
        return false;
    }
    if (--s.failCountdown != 0) {
        return false;
    }
    *status = s.failStatus;
    return true;
}

} // namespace

Call::Call(uint32_t function) : lock_(state().mutex) {
    failed_ = consume(function, &status_);
}

VektTagRecord* Call::tag(Tag handle) const {
    return isLive(handle, Kind::Tag) ? handle : nullptr;
}

VektTagListRecord* Call::list(TagList handle) const {
    return isLive(handle, Kind::List) ? handle : nullptr;
}

void Call::track(const VektTagRecord* tag) {
    state().live[key(tag)] = Kind::Tag;
}

void Call::track(const VektTagListRecord* list) {
    state().live[key(list)] = Kind::List;
}

void Call::forget(const void* record) {
    state().live.erase(key(record));
}

bool switchFires(uint32_t function, int32_t* status) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return consume(function, status);
}

} // namespace deroridu

extern "C" void VEK_CALL VektTestFailCall(uint32_t function, uint32_t n, int32_t status) {
    deroridu::guarded(0, [&] {
        std::lock_guard<std::mutex> lock(deroridu::state().mutex);
        auto& s = deroridu::state();
        s.failFunction = function;
        s.failCountdown = n;
        s.failStatus = status;
        return 0;
    });
}
