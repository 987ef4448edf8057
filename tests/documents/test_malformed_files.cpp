// test_malformed_files.cpp - every input kept in tests/data/malformed opened through the default
// file functions: the open's exact status, what it records, the page read to its end where the
// file opens, and the file left as it was. statuses.txt beside the files holds the expectations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document_setup.h"
#include "driver/document.h"
#include "test_support.h"
#include "vekpda.h"

namespace {

// VEK_MALFORMED_DIR comes from the build: the directory, as this target's file functions see it.
const std::string kDirectory = VEK_MALFORMED_DIR;

const std::map<std::string, int32_t> kStatusNames = {
    {"OK", VEK_OK},
    {"ERR_READ_SHORT", ERR_READ_SHORT},
    {"ERR_BAD_FORMAT", ERR_BAD_FORMAT},
    {"ERR_NO_MEMORY", ERR_NO_MEMORY},
    {"ERR_SEEK", ERR_SEEK},
    {"ERR_END_OF_DATA", ERR_END_OF_DATA},
    {"ERR_INVALID_HANDLE", ERR_INVALID_HANDLE},
};

struct Expectation {
    std::string file;
    int32_t open;
    int32_t afterRead; // meaningful when the file opens
};

int32_t StatusNamed(const std::string& name) {
    const auto it = kStatusNames.find(name);
    EXPECT_NE(it, kStatusNames.end()) << "unknown status " << name;
    return it == kStatusNames.end() ? 1 : it->second;
}

std::vector<Expectation> Manifest() {
    std::vector<Expectation> rows;
    std::ifstream in(kDirectory + "/statuses.txt");
    EXPECT_TRUE(in.good()) << kDirectory;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string file, open, afterRead;
        fields >> file >> open >> afterRead;
        Expectation row{file, StatusNamed(open), 0};
        EXPECT_EQ(afterRead.empty(), row.open != VEK_OK) << line;
        if (!afterRead.empty()) {
            row.afterRead = StatusNamed(afterRead);
        }
        rows.push_back(row);
    }
    return rows;
}

std::string Contents(const std::string& path) {
    const std::vector<uint8_t> bytes = vektest::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(MalformedFiles, EveryFileIsListedOnce) {
    std::set<std::string> listed;
    for (const Expectation& row : Manifest()) {
        EXPECT_TRUE(listed.insert(row.file).second) << row.file << " listed twice";
    }
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(kDirectory)) {
        const std::string file = entry.path().filename().string();
        if (file != "statuses.txt") {
            present.insert(file);
        }
    }
    EXPECT_EQ(listed, present);
    EXPECT_GE(present.size(), 10u);
}

TEST(MalformedFiles, EachGivesItsStatus) {
    for (const Expectation& row : Manifest()) {
        SCOPED_TRACE(row.file);
        const std::string path = kDirectory + "/" + row.file;
        const std::string before = Contents(path);
        PdaDocument* document = nullptr;
        ASSERT_EQ(VekPdaNew(&document), 0);
        ASSERT_EQ(vektest::SetNarrowName(document, path), 0);
        // Read access only, and no creating: these files are never to be written.
        ASSERT_EQ(vektest::SetTagValue(document, TAG_OPEN_FLAGS, 0), 0);
        EXPECT_EQ(VekPdaDocOpen(document), row.open);
        EXPECT_EQ(VekPdaError(document), row.open);
        if (row.open != VEK_OK) {
            EXPECT_EQ(document->handle, -1);
        } else {
            PdaPage* page = nullptr;
            ASSERT_EQ(VekPdaPageOpen(document, &page, 1, 0), 0);
            char buffer[7];
            int reads = 0;
            while (VekPdaPageRead(page, buffer, sizeof buffer) >= 0) {
                ASSERT_LT(++reads, 10000);
            }
            EXPECT_EQ(VekPdaError(document), row.afterRead);
            VekPdaPageClose(page);
        }
        VekPdaFree(document);
        EXPECT_EQ(Contents(path), before);
    }
}

} // namespace
