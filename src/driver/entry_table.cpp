// entry_table.cpp - the DriverFunctionTable: which entry stands in which slot, and the two
// setups that hand the table to the host.
#include "vekpda.h"

namespace {

template <typename Fn>
VekEntryPoint Entry(Fn fn) {
    return reinterpret_cast<VekEntryPoint>(fn);
}

// One row per slot, in slot order.
const VekEntryPoint* SlotTable() {
    static const VekEntryPoint table[VEK_SLOT_COUNT] = {
        Entry(VekPdaNew),            // VEK_SLOT_NEW
        Entry(VekPdaNew2),           // VEK_SLOT_NEW2
        Entry(VekPdaFree),           // VEK_SLOT_FREE
        Entry(VekPdaError),          // VEK_SLOT_ERROR
        Entry(VekPdaDocOpen),        // VEK_SLOT_DOC_OPEN
        Entry(VekPdaDocClose),       // VEK_SLOT_DOC_CLOSE
        Entry(VekPdaDocTags),        // VEK_SLOT_DOC_TAGS
        Entry(VekPdaDocPageCount),   // VEK_SLOT_DOC_PAGE_COUNT
        Entry(VekPdaDocPageCheck),   // VEK_SLOT_DOC_PAGE_CHECK
        Entry(VekPdaDocPageMove),    // VEK_SLOT_DOC_PAGE_MOVE
        Entry(VekPdaDocPageDelete),  // VEK_SLOT_DOC_PAGE_DELETE
        Entry(VekPdaPageOpen),       // VEK_SLOT_PAGE_OPEN
        Entry(VekPdaPageReset),      // VEK_SLOT_PAGE_RESET
        Entry(VekPdaPageClose),      // VEK_SLOT_PAGE_CLOSE
        Entry(VekPdaPageTags),       // VEK_SLOT_PAGE_TAGS
        Entry(VekPdaPageRead),       // VEK_SLOT_PAGE_READ
        Entry(VekPdaPageWrite),      // VEK_SLOT_PAGE_WRITE
        Entry(VekPdaPageGetData),    // VEK_SLOT_PAGE_GET_DATA
        Entry(VekPdaGetName),        // VEK_SLOT_GET_NAME
        Entry(VekPdaSetIOFns),       // VEK_SLOT_SET_IOFNS
        Entry(VekPdaGetIOFns),       // VEK_SLOT_GET_IOFNS
        Entry(VekPdaGetFormatCount), // VEK_SLOT_GET_FORMAT_COUNT
        Entry(VekPdaGetFormatName),  // VEK_SLOT_GET_FORMAT_NAME
        Entry(VekPdaGetIOFnsW),      // VEK_SLOT_GET_IOFNS_W
        Entry(VekPdaGetFormatNameW), // VEK_SLOT_GET_FORMAT_NAME_W
        Entry(VekPdaSetIOFns),       // VEK_SLOT_SET_IOFNS_W: the same function as slot 19
    };
    return table;
}

// Writes slots [0, count) of the table.
void FillSlots(VekEntryPoint* table, int32_t count) {
    const VekEntryPoint* rows = SlotTable();
    for (int32_t slot = 0; slot < count; ++slot) {
        table[slot] = rows[slot];
    }
}

} // namespace

extern "C" int32_t VEK_CALL VekIFSetup(int32_t* value, VekEntryPoint* table) {
    FillSlots(table, VEK_SLOT_BASE_COUNT);
    *value = VEK_SETUP_VALUE;
    return VEK_OK;
}

extern "C" int32_t VEK_CALL VekIFSetupEx(int32_t* value, VekEntryPoint* table, int32_t slotCount) {
    int32_t count = slotCount;
    if (count < VEK_SLOT_BASE_COUNT) {
        count = VEK_SLOT_BASE_COUNT;
    }
    if (count > VEK_SLOT_COUNT) {
        count = VEK_SLOT_COUNT;
    }
    FillSlots(table, count);
    *value = VEK_SETUP_VALUE;
    return VEK_OK;
}
