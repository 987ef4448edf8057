// test_entry_table.cpp - the setups: which slots each fills for every table size, and the value
// they store.
#include <gtest/gtest.h>

#include <vector>

#include "vekpda.h"

namespace {

// Casts an entry of whatever signature to the table's one pointer type, so that entries can be
// compared for identity; nothing here calls through the result.
template <typename Fn>
VekEntryPoint E(Fn fn) {
    return reinterpret_cast<VekEntryPoint>(fn);
}

// The entry each slot must hold.
std::vector<VekEntryPoint> ExpectedSlots() {
    // Starts all null, so a slot that gets no assignment below would fail the comparison as soon
    // as a setup filled it.
    std::vector<VekEntryPoint> slots(VEK_SLOT_COUNT, nullptr);
    slots[VEK_SLOT_NEW] = E(VekPdaNew);
    slots[VEK_SLOT_NEW2] = E(VekPdaNew2);
    slots[VEK_SLOT_FREE] = E(VekPdaFree);
    slots[VEK_SLOT_ERROR] = E(VekPdaError);
    slots[VEK_SLOT_DOC_OPEN] = E(VekPdaDocOpen);
    slots[VEK_SLOT_DOC_CLOSE] = E(VekPdaDocClose);
    slots[VEK_SLOT_DOC_TAGS] = E(VekPdaDocTags);
    slots[VEK_SLOT_DOC_PAGE_COUNT] = E(VekPdaDocPageCount);
    slots[VEK_SLOT_DOC_PAGE_CHECK] = E(VekPdaDocPageCheck);
    slots[VEK_SLOT_DOC_PAGE_MOVE] = E(VekPdaDocPageMove);
    slots[VEK_SLOT_DOC_PAGE_DELETE] = E(VekPdaDocPageDelete);
    slots[VEK_SLOT_PAGE_OPEN] = E(VekPdaPageOpen);
    slots[VEK_SLOT_PAGE_RESET] = E(VekPdaPageReset);
    slots[VEK_SLOT_PAGE_CLOSE] = E(VekPdaPageClose);
    slots[VEK_SLOT_PAGE_TAGS] = E(VekPdaPageTags);
    slots[VEK_SLOT_PAGE_READ] = E(VekPdaPageRead);
    slots[VEK_SLOT_PAGE_WRITE] = E(VekPdaPageWrite);
    slots[VEK_SLOT_PAGE_GET_DATA] = E(VekPdaPageGetData);
    slots[VEK_SLOT_GET_NAME] = E(VekPdaGetName);
    slots[VEK_SLOT_SET_IOFNS] = E(VekPdaSetIOFns);
    slots[VEK_SLOT_GET_IOFNS] = E(VekPdaGetIOFns);
    slots[VEK_SLOT_GET_FORMAT_COUNT] = E(VekPdaGetFormatCount);
    slots[VEK_SLOT_GET_FORMAT_NAME] = E(VekPdaGetFormatName);
    slots[VEK_SLOT_GET_IOFNS_W] = E(VekPdaGetIOFnsW);
    slots[VEK_SLOT_GET_FORMAT_NAME_W] = E(VekPdaGetFormatNameW);
    slots[VEK_SLOT_SET_IOFNS_W] = E(VekPdaSetIOFns);
    return slots;
}

// Gives each slot its own non-null marker, 0x1000 for slot 0 and 0x1018 for slot 3, so an
// untouched slot can be told from one that was cleared or given another slot's marker. The markers
// are only compared, never called.
VekEntryPoint Sentinel(int slot) {
    return reinterpret_cast<VekEntryPoint>(static_cast<uintptr_t>(0x1000 + slot * 8));
}

struct SetupCase {
    const char* name;
    bool extended;
    // Passed to VekIFSetupEx only; the plain setup takes no count, so its case holds 0 here.
    int32_t count;
    int filledUpTo; // slots [0, filledUpTo) are filled, the rest keep their sentinel
};

class SetupSlots : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupSlots, FillExactlyTheirSlotsAndStore44) {
    const SetupCase& c = GetParam();
    // The four extra places hold markers too, so a setup that writes past the last slot, as a
    // count of 100 might tempt it to, shows up as a mismatch.
    VekEntryPoint table[VEK_SLOT_COUNT + 4];
    for (int i = 0; i < VEK_SLOT_COUNT + 4; ++i) {
        table[i] = Sentinel(i);
    }
    int32_t value = 0;
    const int32_t result =
        c.extended ? VekIFSetupEx(&value, table, c.count) : VekIFSetup(&value, table);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(value, VEK_SETUP_VALUE);
    const std::vector<VekEntryPoint> expected = ExpectedSlots();
    for (int slot = 0; slot < VEK_SLOT_COUNT + 4; ++slot) {
        // The expected list has no entries for the four extra places, so it may be indexed only
        // where a slot counts as filled.
        const bool filled = slot < c.filledUpTo;
        EXPECT_EQ(table[slot], filled ? expected[slot] : Sentinel(slot)) << "slot " << slot;
    }
}

// Counts of -1, 0 and 23 all give the 23 slots of the plain setup, 24 to 26 add one slot each, and
// 100 stops at 26.
INSTANTIATE_TEST_SUITE_P(
    Counts, SetupSlots,
    ::testing::Values(SetupCase{"Plain", false, 0, 23}, SetupCase{"ExMinus1", true, -1, 23},
                      SetupCase{"Ex0", true, 0, 23}, SetupCase{"Ex23", true, 23, 23},
                      SetupCase{"Ex24", true, 24, 24}, SetupCase{"Ex25", true, 25, 25},
                      SetupCase{"Ex26", true, 26, 26}, SetupCase{"Ex100", true, 100, 26}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return info.param.name; });

TEST(SetupSlots, SetIOFnsWIsTheSameFunctionAsSetIOFns) {
    VekEntryPoint table[VEK_SLOT_COUNT] = {};
    int32_t value = 0;
    VekIFSetupEx(&value, table, VEK_SLOT_COUNT);
    // The table starts zeroed, so without this check two unfilled slots would compare equal and
    // pass.
    EXPECT_NE(table[VEK_SLOT_SET_IOFNS], nullptr);
    EXPECT_EQ(table[VEK_SLOT_SET_IOFNS_W], table[VEK_SLOT_SET_IOFNS]);
}

} // namespace
