// test_loaded_library.cpp - a host's view of the built library: loaded at run time, every entry
// reached through the table VekIFSetupEx fills, by name and (where the platform has them) by
// ordinal, and called with the entry signatures of the public header.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "deroridu.h"
#include "platform.h"
#include "vekpda.h"

namespace {

// Loads the library anew for each test, has its extended setup entry fill a slot table, and makes
// the calls through that table. The export list ties name, ordinal and slot together, and one test
// walks it to show that they lead to the same address. Function types are taken from the header's
// declarations, so a call uses the signature a host compiles against. The path is a global because
// the fixture's SetUp needs it and takes no arguments; main must store it before the tests run.
std::string g_libraryPath;

// One export and the ways to reach it. The setup entries have slot -1 because they fill the table
// and are not in it, so their address is not compared with a slot.
struct ExportRow {
    const char* name;
    uint16_t ordinal;
    int slot; // -1: not in the table
};

// The exports this build provides, with the ordinals of vekpda.h (checked against the
// library where the platform has ordinals) and their slots.
const ExportRow kExports[] = {
    {"VekIFSetup", VEK_ORD_IF_SETUP, -1},
    {"VekPdaGetName", VEK_ORD_GET_NAME, VEK_SLOT_GET_NAME},
    {"VekPdaNew", VEK_ORD_NEW, VEK_SLOT_NEW},
    {"VekPdaNew2", VEK_ORD_NEW2, VEK_SLOT_NEW2},
    {"VekPdaFree", VEK_ORD_FREE, VEK_SLOT_FREE},
    {"VekPdaError", VEK_ORD_ERROR, VEK_SLOT_ERROR},
    {"VekPdaDocOpen", VEK_ORD_DOC_OPEN, VEK_SLOT_DOC_OPEN},
    {"VekPdaDocClose", VEK_ORD_DOC_CLOSE, VEK_SLOT_DOC_CLOSE},
    {"VekPdaDocTags", VEK_ORD_DOC_TAGS, VEK_SLOT_DOC_TAGS},
    {"VekPdaDocPageCount", VEK_ORD_DOC_PAGE_COUNT, VEK_SLOT_DOC_PAGE_COUNT},
    {"VekPdaDocPageCheck", VEK_ORD_DOC_PAGE_CHECK, VEK_SLOT_DOC_PAGE_CHECK},
    {"VekPdaDocPageMove", VEK_ORD_DOC_PAGE_MOVE, VEK_SLOT_DOC_PAGE_MOVE},
    {"VekPdaDocPageDelete", VEK_ORD_DOC_PAGE_DELETE, VEK_SLOT_DOC_PAGE_DELETE},
    {"VekPdaPageOpen", VEK_ORD_PAGE_OPEN, VEK_SLOT_PAGE_OPEN},
    {"VekPdaPageReset", VEK_ORD_PAGE_RESET, VEK_SLOT_PAGE_RESET},
    {"VekPdaPageClose", VEK_ORD_PAGE_CLOSE, VEK_SLOT_PAGE_CLOSE},
    {"VekPdaPageTags", VEK_ORD_PAGE_TAGS, VEK_SLOT_PAGE_TAGS},
    {"VekPdaPageRead", VEK_ORD_PAGE_READ, VEK_SLOT_PAGE_READ},
    {"VekPdaPageWrite", VEK_ORD_PAGE_WRITE, VEK_SLOT_PAGE_WRITE},
    {"VekPdaPageGetData", VEK_ORD_PAGE_GET_DATA, VEK_SLOT_PAGE_GET_DATA},
    {"VekPdaSetIOFns", VEK_ORD_SET_IOFNS, VEK_SLOT_SET_IOFNS},
    {"VekPdaGetIOFns", VEK_ORD_GET_IOFNS, VEK_SLOT_GET_IOFNS},
    {"VekPdaGetFormatCount", VEK_ORD_GET_FORMAT_COUNT, VEK_SLOT_GET_FORMAT_COUNT},
    {"VekPdaGetFormatName", VEK_ORD_GET_FORMAT_NAME, VEK_SLOT_GET_FORMAT_NAME},
    {"VekPdaSetIOFnsW", VEK_ORD_SET_IOFNS_W, VEK_SLOT_SET_IOFNS_W},
    {"VekPdaGetIOFnsW", VEK_ORD_GET_IOFNS_W, VEK_SLOT_GET_IOFNS_W},
    {"VekPdaGetFormatNameW", VEK_ORD_GET_FORMAT_NAME_W, VEK_SLOT_GET_FORMAT_NAME_W},
    {"VekIFSetupEx", VEK_ORD_IF_SETUP_EX, -1},
};

class LoadedLibrary : public ::testing::Test {
  protected:
    // The module comes first, then the setup entry found in it, then the table that entry fills. A
    // failed ASSERT here keeps the test body from running, so the tests may call through table_
    // without checking the setup again.
    void SetUp() override {
        module_ = plat::ModuleLoadPath(g_libraryPath.c_str());
        ASSERT_NE(module_, nullptr) << g_libraryPath;
        auto setupEx =
            reinterpret_cast<decltype(&VekIFSetupEx)>(Resolve("VekIFSetupEx", VEK_ORD_IF_SETUP_EX));
        ASSERT_NE(setupEx, nullptr);
        int32_t value = 0;
        ASSERT_EQ(setupEx(&value, table_, VEK_SLOT_COUNT), 0);
        ASSERT_EQ(value, VEK_SETUP_VALUE);
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed, so the module may be null. Once it is released, no
        // address from the table may be called.
        if (module_ != nullptr) {
            plat::ModuleRelease(module_);
        }
    }
    // By ordinal where the platform has ordinals (and then it must agree with the name).
    void* Resolve(const char* name, uint16_t ordinal) {
        void* byName = plat::ModuleSymbol(module_, name);
        // Null is taken to mean that the platform has no ordinals, and the name then decides
        // alone. The result may itself be null, which the caller has to check.
        void* byOrdinal = plat::ModuleOrdinal(module_, ordinal);
        if (byOrdinal != nullptr) {
            EXPECT_EQ(byOrdinal, byName) << name;
            return byOrdinal;
        }
        return byName;
    }
    // Nothing checks that Fn belongs to the slot: a wrong pair compiles and goes wrong only in the
    // call, so take the type and the slot constant from the same entry.
    template <typename Fn>
    Fn Slot(int slot) {
        return reinterpret_cast<Fn>(table_[slot]);
    }
    plat::Module module_ = nullptr;
    // Zeroed, so a slot the setup leaves out reads as null and fails the address comparison under
    // its export's name.
    VekEntryPoint table_[VEK_SLOT_COUNT] = {};
};

TEST_F(LoadedLibrary, EveryExportIsReachableAndTheTableHoldsTheSameAddresses) {
    for (const ExportRow& row : kExports) {
        void* address = Resolve(row.name, row.ordinal);
        ASSERT_NE(address, nullptr) << row.name;
        if (row.slot >= 0) {
            EXPECT_EQ(reinterpret_cast<void*>(table_[row.slot]), address) << row.name;
        }
    }
    // The two setters are one function under two names, which the loop cannot show because it
    // compares each row only with its own slot.
    EXPECT_EQ(Resolve("VekPdaSetIOFnsW", VEK_ORD_SET_IOFNS_W),
              Resolve("VekPdaSetIOFns", VEK_ORD_SET_IOFNS));
}

TEST_F(LoadedLibrary, DocumentEntriesWorkThroughTheTable) {
    auto docNew = Slot<decltype(&VekPdaNew)>(VEK_SLOT_NEW);
    auto docNew2 = Slot<decltype(&VekPdaNew2)>(VEK_SLOT_NEW2);
    auto docFree = Slot<decltype(&VekPdaFree)>(VEK_SLOT_FREE);
    auto docError = Slot<decltype(&VekPdaError)>(VEK_SLOT_ERROR);
    auto docTags = Slot<decltype(&VekPdaDocTags)>(VEK_SLOT_DOC_TAGS);
    auto setFns = Slot<decltype(&VekPdaSetIOFns)>(VEK_SLOT_SET_IOFNS);
    auto setFnsW = Slot<decltype(&VekPdaSetIOFnsW)>(VEK_SLOT_SET_IOFNS_W);
    auto getFns = Slot<decltype(&VekPdaGetIOFns)>(VEK_SLOT_GET_IOFNS);
    auto getFnsW = Slot<decltype(&VekPdaGetIOFnsW)>(VEK_SLOT_GET_IOFNS_W);

    PdaDocument* document = nullptr;
    ASSERT_EQ(docNew(&document), 0);
    TagList tags = docTags(document);
    EXPECT_EQ(VektTagListCount(tags), 5);
    EXPECT_EQ(docError(document), 0);

    // The two getters describe the same untouched document but report different versions, 3 and 4.
    IOFns narrow{}, wide{};
    EXPECT_EQ(getFns(document, &narrow), 0);
    EXPECT_EQ(getFnsW(document, &wide), 0);
    EXPECT_EQ(narrow.Version, 3);
    EXPECT_EQ(wide.Version, 4);
    // Context serves as a mark: 77 goes in through one setter and 78 through the other, so reading
    // 78 back shows that the second call replaced the first table.
    wide.Context = 77;
    EXPECT_EQ(setFns(document, &wide), 0);
    wide.Context = 78;
    EXPECT_EQ(setFnsW(document, &wide), 0);
    IOFns back{};
    EXPECT_EQ(getFns(document, &back), 0);
    EXPECT_EQ(back.Version, 4); // a caller's table, even a copy of the defaults
    EXPECT_EQ(back.Context, 78u);
    EXPECT_EQ(docFree(document), 0);

    // Around a host list: the list outlives the document.
    ASSERT_EQ(docNew2(&document, nullptr), 0);
    // A null list is accepted and comes back as null; no list is made in its place.
    EXPECT_EQ(docTags(document), nullptr);
    EXPECT_EQ(docFree(document), 0);
}

// A page written and read back entirely through the table: the document and page entries
// with the signatures a host calls them by.
TEST_F(LoadedLibrary, APageWrittenAndReadBackThroughTheTable) {
    auto docNew = Slot<decltype(&VekPdaNew)>(VEK_SLOT_NEW);
    auto docFree = Slot<decltype(&VekPdaFree)>(VEK_SLOT_FREE);
    auto docError = Slot<decltype(&VekPdaError)>(VEK_SLOT_ERROR);
    auto docOpen = Slot<decltype(&VekPdaDocOpen)>(VEK_SLOT_DOC_OPEN);
    auto docClose = Slot<decltype(&VekPdaDocClose)>(VEK_SLOT_DOC_CLOSE);
    auto docTags = Slot<decltype(&VekPdaDocTags)>(VEK_SLOT_DOC_TAGS);
    auto pageCount = Slot<decltype(&VekPdaDocPageCount)>(VEK_SLOT_DOC_PAGE_COUNT);
    auto pageCheck = Slot<decltype(&VekPdaDocPageCheck)>(VEK_SLOT_DOC_PAGE_CHECK);
    auto pageMove = Slot<decltype(&VekPdaDocPageMove)>(VEK_SLOT_DOC_PAGE_MOVE);
    auto pageDelete = Slot<decltype(&VekPdaDocPageDelete)>(VEK_SLOT_DOC_PAGE_DELETE);
    auto pageOpen = Slot<decltype(&VekPdaPageOpen)>(VEK_SLOT_PAGE_OPEN);
    auto pageReset = Slot<decltype(&VekPdaPageReset)>(VEK_SLOT_PAGE_RESET);
    auto pageClose = Slot<decltype(&VekPdaPageClose)>(VEK_SLOT_PAGE_CLOSE);
    auto pageTags = Slot<decltype(&VekPdaPageTags)>(VEK_SLOT_PAGE_TAGS);
    auto pageRead = Slot<decltype(&VekPdaPageRead)>(VEK_SLOT_PAGE_READ);
    auto pageWrite = Slot<decltype(&VekPdaPageWrite)>(VEK_SLOT_PAGE_WRITE);
    auto pageGetData = Slot<decltype(&VekPdaPageGetData)>(VEK_SLOT_PAGE_GET_DATA);

    const std::string name = "through-the-table.pda";
    // A file left by an earlier run could make the page count below start above 0.
    std::remove(name.c_str());
    const std::string data(5000, 'p');
    PdaDocument* document = nullptr;
    ASSERT_EQ(docNew(&document), 0);
    // The name must be in the tag list before docOpen, which is given nothing but the document.
    // The size leaves out the terminator.
    VektTagSetData(VektTagListFind(docTags(document), TAG_FILE_NAME), 0, VEKT_TYPE_ASCII,
                   static_cast<uint32_t>(name.size()), name.c_str());
    ASSERT_EQ(docOpen(document), 0);
    EXPECT_EQ(pageCount(document), 0);
    PdaPage* page = nullptr;
    // The last argument is 1 here, where the page is written, and 0 below, where it is read.
    ASSERT_EQ(pageOpen(document, &page, 1, 1), 0);
    VektTagSetValue(VektTagListFind(pageTags(page), TAG_IMAGE_WIDTH), 1728);
    EXPECT_EQ(pageWrite(page, data.data(), static_cast<int32_t>(data.size())), 5000);
    EXPECT_EQ(pageClose(page), 0);
    int32_t checked = 0;
    EXPECT_EQ(pageCheck(document, 0, &checked), 1);
    EXPECT_EQ(checked, 1);
    // With these arguments neither call changes the content: both return 0, yet after reopening
    // there is still one page with all its data.
    EXPECT_EQ(pageMove(document, 1, 1, 0), 0);
    EXPECT_EQ(pageDelete(document, 1, 0), 0);
    EXPECT_EQ(docClose(document), 0);

    // The same document is opened again without setting its name, so its tags must outlast
    // docClose.
    ASSERT_EQ(docOpen(document), 0);
    EXPECT_EQ(pageCount(document), 1);
    ASSERT_EQ(pageOpen(document, &page, 1, 0), 0);
    uint32_t width[1] = {0};
    Tag widthTag = VektTagListFind(pageTags(page), TAG_IMAGE_WIDTH);
    // The width was set as a plain value, so a request for its data is refused while the value
    // itself, read just below, is there.
    EXPECT_EQ(pageGetData(page, widthTag, 0, VEKT_TYPE_LONG, 1, width), VEKT_ERR_RANGE)
        << "a host tag's data comes from the host unchanged";
    VekTagValue widthValue = 0;
    VektTagGetValue(widthTag, &widthValue);
    EXPECT_EQ(widthValue, 1728u);
    // There is room for 6000 bytes but only 5000 were written: the first read returns what there
    // is, and only the next one reports the end.
    std::string back(6000, '\0');
    EXPECT_EQ(pageRead(page, &back[0], 6000), 5000);
    back.resize(5000);
    EXPECT_EQ(back, data);
    EXPECT_EQ(pageRead(page, &back[0], 1), -1);
    // The read itself says only -1; the reason is asked of the document, not of the page.
    EXPECT_EQ(docError(document), ERR_END_OF_DATA);
    // Reset goes back to the start of the data, so reading works again after the end was reached.
    EXPECT_EQ(pageReset(page), 0);
    EXPECT_EQ(pageRead(page, &back[0], 10), 10);
    EXPECT_EQ(pageClose(page), 0);
    // There is no docClose this time: freeing a document that is still open must succeed too.
    EXPECT_EQ(docFree(document), 0);
    // Removed only after the document is freed, as Windows normally refuses to delete a file that
    // is open.
    std::remove(name.c_str());
}

// The host beside the library is 51.180: the format entries answer without a warning.
TEST_F(LoadedLibrary, FormatEntriesWorkThroughTheTable) {
    auto getName = Slot<decltype(&VekPdaGetName)>(VEK_SLOT_GET_NAME);
    auto formatCount = Slot<decltype(&VekPdaGetFormatCount)>(VEK_SLOT_GET_FORMAT_COUNT);
    auto formatName = Slot<decltype(&VekPdaGetFormatName)>(VEK_SLOT_GET_FORMAT_NAME);
    auto formatNameW = Slot<decltype(&VekPdaGetFormatNameW)>(VEK_SLOT_GET_FORMAT_NAME_W);

    char name[32];
    // With the filler in place the comparison passes only if the entry writes the terminator as
    // well.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(getName(name), 0);
    EXPECT_STREQ(name, "Calera (*.PDA)");

    // Starting at 9 tells setting from adding: a count added to the caller's value would end at
    // 10.
    uint16_t count = 9;
    EXPECT_EQ(formatCount(0, 0, &count), 1);
    EXPECT_EQ(count, 1) << "set to 0, then the host added its one format";

    // The list compiles only because both entries have the same function type, and both must
    // produce the same record.
    for (auto fn : {formatName, formatNameW}) {
        // The records travel as tag values that hold their addresses, so both arrays must stay
        // alive through the call. The 3 at index 6 is the word expected in record[2].
        const uint32_t hostRecord[7] = {0, 0, 0, 0, 0, 0, 3};
        uint32_t record[15] = {};
        EXPECT_EQ(fn(reinterpret_cast<VekTagValue>(hostRecord), 0,
                     reinterpret_cast<VekTagValue>(record), 0, 0),
                  1);
        EXPECT_EQ(record[0], 7u);
        EXPECT_EQ(record[1], 259u);
        EXPECT_EQ(record[2], 3u) << "the host record's seventh word";
        EXPECT_EQ(record[13], 262u);
    }
}

TEST_F(LoadedLibrary, PlainSetupFillsTheFirst23Slots) {
    auto setup = reinterpret_cast<decltype(&VekIFSetup)>(Resolve("VekIFSetup", VEK_ORD_IF_SETUP));
    ASSERT_NE(setup, nullptr);
    // A fresh zeroed table, so that whatever is found in it was written by this setup and not by
    // the one in SetUp.
    VekEntryPoint table[VEK_SLOT_COUNT] = {};
    int32_t value = 0;
    // This entry is given no capacity, so the caller must provide at least VEK_SLOT_BASE_COUNT
    // slots.
    EXPECT_EQ(setup(&value, table), 0);
    EXPECT_EQ(value, VEK_SETUP_VALUE);
    for (int slot = 0; slot < VEK_SLOT_BASE_COUNT; ++slot) {
        EXPECT_EQ(table[slot], table_[slot]) << slot;
    }
    // The rest must stay null: a host whose table has only the base slots would otherwise be
    // written past its end.
    for (int slot = VEK_SLOT_BASE_COUNT; slot < VEK_SLOT_COUNT; ++slot) {
        EXPECT_EQ(table[slot], nullptr) << slot;
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own options out of argv, so argv[1] is the library even
    // when test options came first.
    if (argc < 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        // Tells a wrong command line apart from failed tests, for which RUN_ALL_TESTS returns 1.
        return 2;
    }
    g_libraryPath = argv[1];
    return RUN_ALL_TESTS();
}
