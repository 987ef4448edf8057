// test_memory_pages.cpp - a host's whole round through a memory name: it writes a page to
// "mem:page" through the driver, reads it back through the driver, and takes the bytes out
// through the library's host functions; they are the bytes the same page makes on disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "deroridu.h"
#include "test_support.h"
#include "vekpda.h"
#include "vekramn.h"

using vektest::Wide;

namespace {

// Writes one page through the driver under a memory name and under a disk name, and requires both
// files to be identical byte for byte. WritePage and ReadPage each use a document of their own, so
// what is read back can come only from the stored file. Both work from kPage, one setting its
// values as tags and the other expecting them.
struct PageDescription {
    uint32_t compression, xPosition, yPosition, width, height, resolution, fillOrder;
};

constexpr PageDescription kPage{4, 12, 34, 1728, 2200, 200, 2};

uint32_t ValueOf(TagList tags, uint32_t number) {
    // The odd start value makes a call that leaves the variable untouched show up in the caller's
    // comparison.
    VekTagValue value = 0xDEAD;
    EXPECT_EQ(VektTagGetValue(VektTagListFind(tags, number), &value), 0) << number;
    return static_cast<uint32_t>(value);
}

void SetName(PdaDocument* document, const std::string& name) {
    // The name is a tag of the document and must be set before VekPdaDocOpen, which has no name
    // argument of its own.
    Tag tag = VektTagListFind(VekPdaDocTags(document), TAG_FILE_NAME);
    ASSERT_EQ(
        VektTagSetData(tag, 0, VEKT_TYPE_ASCII, static_cast<uint32_t>(name.size()), name.data()),
        0);
}

void WritePage(const std::string& name, const std::string& data) {
    PdaDocument* document = nullptr;
    ASSERT_EQ(VekPdaNew(&document), 0);
    SetName(document, name);
    ASSERT_EQ(VekPdaDocOpen(document), 0) << name;
    PdaPage* page = nullptr;
    ASSERT_EQ(VekPdaPageOpen(document, &page, 1, 1), 0);
    TagList tags = VekPdaPageTags(page);
    const uint32_t values[][2] = {
        {TAG_COMPRESSION, kPage.compression}, {TAG_X_POSITION, kPage.xPosition},
        {TAG_Y_POSITION, kPage.yPosition},    {TAG_IMAGE_WIDTH, kPage.width},
        {TAG_IMAGE_LENGTH, kPage.height},     {TAG_FILL_ORDER, kPage.fillOrder}};
    for (const auto& value : values) {
        ASSERT_EQ(VektTagSetValue(VektTagListFind(tags, value[0]), value[1]), 0) << value[0];
    }
    // A rational is a numerator and a denominator, here 200/1, so the count passed below is 1
    // although the array holds two numbers.
    const uint32_t resolution[2] = {kPage.resolution, 1};
    for (uint32_t number : {TAG_X_RESOLUTION, TAG_Y_RESOLUTION}) {
        ASSERT_EQ(
            VektTagSetData(VektTagListFind(tags, number), 0, VEKT_TYPE_RATIONAL, 1, resolution), 0);
    }
    const int32_t size = static_cast<int32_t>(data.size());
    // Unlike the stream functions, which return 0 for success, the page write returns the number
    // of bytes taken.
    EXPECT_EQ(VekPdaPageWrite(page, data.data(), size), size);
    // The order matters: the page is closed before its document, and the document before it is
    // freed.
    EXPECT_EQ(VekPdaPageClose(page), 0);
    EXPECT_EQ(VekPdaDocClose(document), 0);
    EXPECT_EQ(VekPdaFree(document), 0);
}

std::string ReadPage(const std::string& name) {
    PdaDocument* document = nullptr;
    EXPECT_EQ(VekPdaNew(&document), 0);
    SetName(document, name);
    EXPECT_EQ(VekPdaDocOpen(document), 0) << name;
    PdaPage* page = nullptr;
    EXPECT_EQ(VekPdaPageOpen(document, &page, 1, 0), 0);
    std::string data;
    if (page != nullptr) {
        TagList tags = VekPdaPageTags(page);
        EXPECT_EQ(ValueOf(tags, TAG_COMPRESSION), kPage.compression);
        EXPECT_EQ(ValueOf(tags, TAG_IMAGE_WIDTH), kPage.width);
        EXPECT_EQ(ValueOf(tags, TAG_IMAGE_LENGTH), kPage.height);
        EXPECT_EQ(ValueOf(tags, TAG_X_POSITION), kPage.xPosition);
        EXPECT_EQ(ValueOf(tags, TAG_FILL_ORDER), kPage.fillOrder);
        char buffer[1000];
        int32_t got;
        while ((got = VekPdaPageRead(page, buffer, sizeof buffer)) > 0) {
            data.append(buffer, static_cast<size_t>(got));
        }
        // The loop may end on a 0 at the end of the data; one more read then has to give -1. The
        // error is looked up before the page is closed, while it still belongs to that read.
        if (got == 0) {
            got = VekPdaPageRead(page, buffer, sizeof buffer); // the read after the end
        }
        EXPECT_EQ(got, -1);
        EXPECT_EQ(VekPdaError(document), ERR_END_OF_DATA);
        EXPECT_EQ(VekPdaPageClose(page), 0);
    }
    EXPECT_EQ(VekPdaFree(document), 0);
    return data;
}

TEST(MemoryPages, APageWrittenUnderAMemoryNameIsTheFileItWouldBeOnDisk) {
    std::string data(5000, '\0');
    // The shift keeps the pattern from repeating every 256 bytes. For i = 8, 8 * 131 is 0x418 and
    // 8 >> 3 is 1, so the byte stored is 0x19.
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 131) ^ (i >> 3)); // every byte value, blocks of 2048
    }
    WritePage("mem:page", data);
    EXPECT_FALSE(vektest::FileExists("mem:page")) << "nothing on disk";
    // Reading back has to come before VekramnTake, which removes the file from the library.
    EXPECT_EQ(ReadPage("mem:page"), data);

    void* bytes = nullptr;
    int32_t size = 0;
    ASSERT_EQ(VekramnTake(Wide("mem:page").c_str(), &bytes, &size), 0);
    const std::string inMemory(static_cast<const char*>(bytes), static_cast<size_t>(size));
    VekramnRelease(bytes);

    // A file left by an earlier run must not be opened and added to, or the comparison would fail.
    std::remove("page.pda");
    WritePage("page.pda", data);
    const auto onDisk = vektest::ReadFileBytes("page.pda");
    EXPECT_EQ(inMemory, std::string(onDisk.begin(), onDisk.end()));
    EXPECT_GT(inMemory.size(), data.size()) << "header, framing and end markers";
    std::remove("page.pda");
}

} // namespace
