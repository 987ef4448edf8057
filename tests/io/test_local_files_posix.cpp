// test_local_files_posix.cpp - the default file functions on what is not a disk file, where only
// POSIX makes one to hand: a named pipe opened for writing while its reader waits, and a
// document created on /dev/null.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include "deroridu.h"
#include "test_support.h"
#include "vekpda.h"

using vektest::Wide;

namespace {

// A pipe opened for writing (or reading and writing) opens at once with that access and
// carries the bytes to the reader that waits at its other end; it used to be opened for reading
// first, so that both ends waited for a writer.
TEST(NotDiskFiles, APipeOpensForWritingWhileItsReaderWaits) {
    PdaDocument* document = nullptr;
    ASSERT_EQ(VekPdaNew2(&document, nullptr), 0);
    IOFns fns{};
    VekPdaGetIOFnsW(document, &fns);
    for (const uint32_t mode : {VEK_MODE_WRITE, VEK_MODE_READ_WRITE}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::remove("pipe");
        ASSERT_EQ(mkfifo("pipe", 0600), 0);
        // The reader says when its end is open: bytes written before would be lost with the
        // pipe once the writer closes, and the reader's open would then wait for ever.
        std::promise<void> readerOpen;
        auto readerOpened = readerOpen.get_future();
        auto reader = std::async(std::launch::async, [&readerOpen] {
            std::ifstream in("pipe", std::ios::binary);
            readerOpen.set_value();
            return std::string(std::istreambuf_iterator<char>(in), {});
        });
        auto opened = std::async(std::launch::async, [&] {
            return fns.OpenURL(Wide("pipe").c_str(), 0, 0, nullptr, mode);
        });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Give the stuck open its writer, so that the test ends.
            std::ofstream unblock("pipe", std::ios::binary);
            ADD_FAILURE() << "the open waited for a writer";
            opened.wait();
        }
        const IoHandle h = opened.get();
        if (h <= 0 ||
            readerOpened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            std::ofstream unblock("pipe", std::ios::binary); // lets the reader end
            FAIL() << "open returned " << h << "; the reader's end is open: "
                   << (readerOpened.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        }
        EXPECT_EQ(fns.Write(h, "through the pipe", 16), 0);
        EXPECT_EQ(fns.Close(h), 0);
        EXPECT_EQ(reader.get(), "through the pipe");
    }
    std::remove("pipe");
    VekPdaFree(document);
}

// A new document on /dev/null, which cannot be cut to nothing and need not be: every call
// succeeds, as on a file.
TEST(NotDiskFiles, ADocumentIsCreatedOnDevNull) {
    PdaDocument* document = nullptr;
    ASSERT_EQ(VekPdaNew(&document), 0);
    TagList tags = VekPdaDocTags(document);
    const std::string name = "/dev/null";
    VektTagSetData(VektTagListFind(tags, TAG_FILE_NAME), 0, VEKT_TYPE_ASCII,
                   static_cast<uint32_t>(name.size()), name.data());
    VektTagSetValue(VektTagListFind(tags, TAG_OPEN_FLAGS),
                    VEK_OPEN_NO_EXISTING | VEK_OPEN_MAY_CREATE | VEK_MODE_READ_WRITE);
    ASSERT_EQ(VekPdaDocOpen(document), 0);
    PdaPage* page = nullptr;
    ASSERT_EQ(VekPdaPageOpen(document, &page, 1, 1), 0);
    VektTagSetValue(VektTagListFind(VekPdaPageTags(page), TAG_COMPRESSION), 4);
    const std::string data(5000, 'd');
    EXPECT_EQ(VekPdaPageWrite(page, data.data(), 5000), 5000);
    EXPECT_EQ(VekPdaPageClose(page), 0);
    EXPECT_EQ(VekPdaDocClose(document), 0);
    EXPECT_EQ(VekPdaFree(document), 0);
}

} // namespace
