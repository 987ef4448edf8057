// test_status_names.cpp - the header-only status names: every named status of the public
// headers gives its own constant's name, spelled from the identifier itself; other values none.
#include <gtest/gtest.h>

#include "vekstatus.h"

namespace {

// Checks VekStatusName in both directions: each listed status must give back the spelling of its
// own constant, and a handful of values outside the table must give nullptr. The table is built by
// a macro that takes value and expected text from one token, so the two cannot drift apart.
// Covering a new status takes one more table row; the loop picks it up unchanged.
struct Named {
    int32_t value;
    const char* identifier;
};

// The # operator takes the argument as written, before expansion, so the text is the identifier
// even if the constant is itself a macro. Wrapping this in a second macro could turn the text into
// the number.
#define VEK_NAMED(constant)                                                                        \
    Named {                                                                                        \
        constant, #constant                                                                        \
    }
const Named kNamed[] = {
    VEK_NAMED(VEK_OK),
    VEK_NAMED(ERR_PAGE_NOT_WRITTEN),
    VEK_NAMED(ERR_READ_SHORT),
    VEK_NAMED(ERR_BAD_FORMAT),
    VEK_NAMED(ERR_NO_MEMORY),
    VEK_NAMED(ERR_INVALID_PARAMETER),
    VEK_NAMED(ERR_TAG_MISSING),
    VEK_NAMED(ERR_WRITE),
    VEK_NAMED(ERR_CLOSE),
    VEK_NAMED(ERR_CREATE),
    VEK_NAMED(ERR_DISK_FULL),
    VEK_NAMED(ERR_INVALID_HANDLE),
    VEK_NAMED(ERR_ACCESS_DENIED),
    VEK_NAMED(ERR_FILE_NOT_FOUND),
    VEK_NAMED(ERR_OPEN),
    VEK_NAMED(ERR_SEEK),
    VEK_NAMED(ERR_IO),
    VEK_NAMED(ERR_END_OF_DATA),
    VEK_NAMED(ERR_NO_RESOURCES),
    VEK_NAMED(ERR_DELETE),
    VEK_NAMED(ERR_LOCK_VIOLATION),
    VEK_NAMED(ERR_SHARING_BUFFER_EXCEEDED),
    VEK_NAMED(ERR_READ),
    VEK_NAMED(ERR_DRIVER_VERSION),
    VEK_NAMED(ERR_PAGE_NUMBER),
    VEK_NAMED(ERR_WIDTH_RANGE),
    VEK_NAMED(ERR_HEIGHT_RANGE),
    VEK_NAMED(VEKT_ERR_INVALID),
    VEK_NAMED(VEKT_ERR_RANGE),
    VEK_NAMED(VEKT_ERR_TYPE),
    VEK_NAMED(VEKT_ERR_NO_MEMORY),
    VEK_NAMED(VEKT_ERR_DUPLICATE),
};
#undef VEK_NAMED

TEST(StatusNames, EachStatusGivesItsOwnConstantsName) {
    for (const Named& named : kNamed) {
        const char* name = VekStatusName(named.value);
        // The identifier goes into the message because a null result cannot tell which row failed.
        ASSERT_NE(name, nullptr) << named.identifier;
        EXPECT_STREQ(name, named.identifier);
    }
}

TEST(StatusNames, AValueWithoutAConstantHasNoName) {
    for (int32_t value : {1, -6, -4400, -4599, -15006, INT32_MIN}) {
        EXPECT_EQ(VekStatusName(value), nullptr) << value;
    }
}

} // namespace
