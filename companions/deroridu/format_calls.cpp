// format_calls.cpp - the format list exports of the host library: they check the driver's
// format description and run its fill callback on a host record.
#include "host_state.h"

using deroridu::guarded;
using deroridu::switchFires;

namespace {

constexpr size_t kHostRecordWords = 7;
constexpr size_t kFillRecordWords = 15;

bool validDescription(const FormatDescription* description) {
    return description && description->marker == 0xFFFF;
}

// Runs without the library's lock: the callback is the caller's code.
int32_t fillFormat(VekTagValue host1, VekTagValue host2, VekTagValue host3, int32_t count,
                   const FormatDescription* description, VekFillFormatTagsFn fill) {
    if (!validDescription(description) || !fill) {
        return VEKT_ERR_INVALID;
    }
    static const uint32_t zeroHostRecord[kHostRecordWords] = {};
    uint32_t scratch[kFillRecordWords] = {};
    const uint32_t* hostRecord = host1 ? reinterpret_cast<const uint32_t*>(host1) : zeroHostRecord;
    uint32_t* record = host3 ? reinterpret_cast<uint32_t*>(host3) : scratch;
    const int32_t result = fill(hostRecord, host2, record);
    return result < 0 ? result : count;
}

// The test switch for a call that runs caller code; a lock failure fails the call too.
bool failsNow(uint32_t function, int32_t* status) {
    *status = VEKT_ERR_NO_MEMORY;
    return guarded(true, [&] { return switchFires(function, status); });
}

} // namespace

extern "C" {

int32_t VEK_CALL VektFormatCount(VekTagValue /*host1*/, VekTagValue /*host2*/, uint16_t* host3,
                                 int32_t count, const FormatDescription* description) {
    int32_t status = 0;
    if (failsNow(VEKT_ORD_FORMAT_COUNT, &status)) {
        return status;
    }
    if (!validDescription(description)) {
        return VEKT_ERR_INVALID;
    }
    if (host3) {
        *host3 = static_cast<uint16_t>(*host3 + count);
    }
    return count;
}

int32_t VEK_CALL VektFormatName(VekTagValue host1, VekTagValue host2, VekTagValue host3,
                                VekTagValue /*host4*/, VekTagValue /*host5*/, int32_t count,
                                const FormatDescription* description, VekFillFormatTagsFn fill) {
    int32_t status = 0;
    if (failsNow(VEKT_ORD_FORMAT_NAME, &status)) {
        return status;
    }
    return fillFormat(host1, host2, host3, count, description, fill);
}

int32_t VEK_CALL GetFormatNameProcExW(VekTagValue host1, VekTagValue host2, VekTagValue host3,
                                      VekTagValue /*host4*/, VekTagValue /*host5*/, int32_t count,
                                      const FormatDescription* description,
                                      VekFillFormatTagsFn fill, int32_t wide) {
    int32_t status = 0;
    if (failsNow(VEKT_FN_FORMAT_NAME_EX_W, &status)) {
        return status;
    }
    if (wide != 1) {
        return VEKT_ERR_INVALID;
    }
    return fillFormat(host1, host2, host3, count, description, fill);
}

} // extern "C"
