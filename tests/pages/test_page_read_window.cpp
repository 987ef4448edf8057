// test_page_read_window.cpp - a page read through the default file functions, whose blocks the
// driver takes from the file's window in place (its header line and its blocks), against the
// same page read through a host table that only passes Read on (every byte of the line and
// every block then read by calls of the table): on files of random header lines and blocks,
// among them lines too long or wrongly ended, empty blocks, lengths that are no number, blocks
// across the window's edge and files cut short, every call's result, status and the page's
// position are the same, and so are the bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "test_support.h"

using namespace pagetest;

namespace {

IOFns gDefaults{};

int32_t VEK_CALL PassedRead(IoHandle h, void* b, int32_t n) {
    return gDefaults.Read(h, b, n);
}

// A header line of random digits, of any count, with a random first character and terminator
// now and then.
std::string RandomHeader(std::mt19937& random) {
    if (random() % 3 != 0) {
        return HeaderLine('2', 0, 0, 1728 * 6, 2200 * 6, 6, '0');
    }
    std::string line(1, random() % 8 == 0 ? static_cast<char>(random()) : "0123"[random() % 4]);
    // Any count, and often about the longest a line may have (60 characters with the first).
    const size_t digits = random() % 2 == 0 ? random() % 70 : 57 + random() % 5;
    for (size_t i = 0; i < digits; ++i) {
        line += static_cast<char>('0' + random() % 10);
    }
    line += random() % 6 == 0 ? static_cast<char>(random()) : '\n';
    return line;
}

// A page of random blocks after a header, now and then after a record of kind 3 to pass over;
// cut short or ended by the end markers.
std::string RandomPage(std::mt19937& random) {
    std::string file;
    if (random() % 5 == 0) {
        file += HeaderLine('3', 0, 0, 100, 100, 6, '0');
        for (int b = 1 + static_cast<int>(random() % 40); b > 0; --b) {
            const size_t length = random() % 3000;
            char field[8];
            std::snprintf(field, sizeof field, "%04zu", length);
            file += field + PageBytes(length, static_cast<uint32_t>(random()));
        }
        file += kEndMarkers;
    }
    file += RandomHeader(random);
    const int blocks = 1 + static_cast<int>(random() % 120);
    for (int b = 0; b < blocks; ++b) {
        const uint32_t kind = random() % 20;
        size_t length = kind == 0 ? 0 : kind == 1 ? random() % 16 : 1 + random() % 4000;
        char field[8];
        std::snprintf(field, sizeof field, "%04zu", length);
        if (kind == 2) {
            field[random() % 4] = static_cast<char>('a' + random() % 26); // no number
            length = 0;
        }
        file += std::string(field, 4) + PageBytes(length, static_cast<uint32_t>(random()));
    }
    const uint32_t ending = random() % 4;
    if (ending == 0) {
        file.resize(file.size() - random() % std::min<size_t>(file.size(), 3000));
    } else {
        file += kEndMarkers;
    }
    return file;
}

struct Call {
    int32_t result;
    int32_t error;
    int32_t position;
    std::string bytes;
};

// Opens page 1 of `name` with Read passed through the host's own function or not, and reads
// it in the given requests, noting every call.
std::vector<Call> ReadPage(const std::string& name, bool passed,
                           const std::vector<int32_t>& requests) {
    std::vector<Call> calls;
    PdaDocument* document = nullptr;
    EXPECT_EQ(VekPdaNew(&document), 0);
    SetFileName(document, name);
    VektTagSetValue(VektTagListFind(VekPdaDocTags(document), TAG_OPEN_FLAGS), VEK_MODE_READ);
    VekPdaGetIOFnsW(document, &gDefaults);
    if (passed) {
        IOFns table = gDefaults;
        table.Read = PassedRead;
        VekPdaSetIOFns(document, &table);
    }
    PdaPage* page = nullptr;
    const int32_t opened = VekPdaDocOpen(document);
    const int32_t pageOpened = opened == 0 ? VekPdaPageOpen(document, &page, 1, kRead) : opened;
    calls.push_back({pageOpened, VekPdaError(document), 0, ""});
    if (pageOpened == 0) {
        std::vector<char> buffer;
        for (const int32_t request : requests) {
            buffer.assign(static_cast<size_t>(request), '\0');
            const int32_t got = VekPdaPageRead(page, buffer.data(), request);
            calls.push_back({got, VekPdaError(document), page->position,
                             std::string(buffer.data(), got > 0 ? static_cast<size_t>(got) : 0)});
            if (got <= 0 && page->position == -1) {
                break;
            }
        }
        calls.push_back({VekPdaPageClose(page), VekPdaError(document), 0, ""});
    }
    calls.push_back({VekPdaDocClose(document), VekPdaError(document), 0, ""});
    EXPECT_EQ(VekPdaFree(document), 0);
    return calls;
}

TEST(PageReadWindow, BlocksTakenFromTheWindowReadAsThreeReadsEachWould) {
    std::mt19937 random(20270102);
    for (int run = 0; run < 300; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string file = RandomPage(random);
        vektest::WriteFileBytes("window.pda", file);
        std::vector<int32_t> requests;
        for (int i = 0; i < 400; ++i) {
            const uint32_t kind = random() % 4;
            requests.push_back(kind == 0   ? 1 + static_cast<int32_t>(random() % 8)
                               : kind == 1 ? 65535
                                           : 1 + static_cast<int32_t>(random() % 9000));
        }
        const std::vector<Call> window = ReadPage("window.pda", false, requests);
        const std::vector<Call> passed = ReadPage("window.pda", true, requests);
        ASSERT_EQ(window.size(), passed.size());
        for (size_t i = 0; i < window.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i));
            ASSERT_EQ(window[i].result, passed[i].result);
            ASSERT_EQ(window[i].error, passed[i].error);
            ASSERT_EQ(window[i].position, passed[i].position);
            ASSERT_TRUE(window[i].bytes == passed[i].bytes);
        }
    }
    std::remove("window.pda");
}

} // namespace
