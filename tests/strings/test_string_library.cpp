// test_string_library.cpp - the string library: English by default, installed translations,
// the sizes and cuts of its copies, texts that outlive their translation, many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "veklocn.h"

namespace {

// Exercises the string library through its C functions: lookup, length, copying, replacing and
// removing translations, and lookups racing with a writer. The English text is the key, and a
// missing translation is reported as nullptr together with the size of the English text. Installed
// translations outlive a single test, so the fixture clears them after each one; without that,
// results would depend on test order.
class Strings : public ::testing::Test {
  protected:
    void TearDown() override { VeklClearTranslations(); }
};

TEST_F(Strings, WithoutTranslationEveryTextIsItsEnglishSelf) {
    // The odd start value shows that the size is written even when nothing is found.
    int32_t size = -5;
    EXPECT_EQ(VeklFindText("Calera (*.PDA)", &size), nullptr);
    EXPECT_EQ(size, 15) << "size includes the terminator";
    EXPECT_EQ(VeklTextLength("Calera (*.PDA)"), 14);
    char buffer[32];
    EXPECT_EQ(VeklCopyLocalised(buffer, "Calera (*.PDA)", sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "Calera (*.PDA)");
    EXPECT_EQ(VeklFindText(nullptr, &size), nullptr);
    // A null text counts as an empty one: no characters, one byte for the terminator.
    EXPECT_EQ(size, 1);
    EXPECT_EQ(VeklTextLength(nullptr), 0);
}

TEST_F(Strings, AnInstalledTranslationIsFoundCopiedAndRemoved) {
    ASSERT_EQ(VeklSetTranslation("None", "Keine"), 0);
    int32_t size = 0;
    const char* found = VeklFindText("None", &size);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, "Keine");
    EXPECT_EQ(size, 6);
    EXPECT_EQ(VeklTextLength("None"), 5);
    char buffer[16];
    EXPECT_EQ(VeklCopyText(buffer, found, size), buffer);
    EXPECT_STREQ(buffer, "Keine");
    EXPECT_STREQ(VeklCopyLocalised(buffer, "None", sizeof buffer), "Keine");
    EXPECT_EQ(VeklFindText("none", &size), nullptr) << "English texts are compared exactly";

    ASSERT_EQ(VeklSetTranslation("None", "Aucune"), 0);
    EXPECT_STREQ(VeklFindText("None", nullptr), "Aucune");
    ASSERT_EQ(VeklSetTranslation("None", nullptr), 0);
    EXPECT_EQ(VeklFindText("None", &size), nullptr);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(VeklSetTranslation(nullptr, "x"), VEKL_ERR_INVALID);
}

TEST_F(Strings, CopiesAreCutToTheirSizeAndStayTerminated) {
    const std::string longText(5000, 'L');
    ASSERT_EQ(VeklSetTranslation("has no version information", longText.c_str()), 0);
    EXPECT_EQ(VeklTextLength("has no version information"), 5000);
    char buffer[41];
    // The buffer is one byte larger than the size passed below, so its last 'x' reveals a write
    // past the end.
    std::memset(buffer, 'x', sizeof buffer);
    VeklCopyLocalised(buffer, "has no version information", 40);
    EXPECT_EQ(std::string(buffer), std::string(39, 'L'));
    EXPECT_EQ(buffer[40], 'x') << "nothing written past the size";
    // Size 1 has room for the terminator alone, while size 0 must leave the buffer untouched.
    VeklCopyText(buffer, "abc", 1);
    EXPECT_STREQ(buffer, "");
    buffer[0] = 'q';
    VeklCopyText(buffer, "abc", 0);
    EXPECT_EQ(buffer[0], 'q');
    // Without room the library's own text is the answer.
    EXPECT_EQ(std::string(VeklCopyLocalised(nullptr, "has no version information", 0)), longText);
}

TEST_F(Strings, AHandedOutTextOutlivesItsTranslation) {
    ASSERT_EQ(VeklSetTranslation("Binary", "Binaer"), 0);
    const char* first = VeklFindText("Binary", nullptr);
    // The first pointer must survive both ways of losing its translation: being replaced here and
    // being cleared on the next line.
    ASSERT_EQ(VeklSetTranslation("Binary", "Zweiwertig"), 0);
    VeklClearTranslations();
    EXPECT_STREQ(first, "Binaer"); // the leak checker and ASan watch this read
    EXPECT_EQ(VeklFindText("Binary", nullptr), nullptr);
}

TEST_F(Strings, ReadersNeverSeeAHalfInstalledText) {
    // The lengths all differ, so a text paired with another one's size shows up. The valid sizes
    // are 4, 301 and 12, and 7 for the untranslated "Shared".
    const std::vector<std::string> forms = {"one", std::string(300, 'b'), "three three"};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            char buffer[400];
            while (!stop) {
                int32_t size = 0;
                const char* text = VeklFindText("Shared", &size);
                const std::string seen = text != nullptr ? text : "Shared";
                VeklCopyLocalised(buffer, "Shared", sizeof buffer);
                bool known = seen == "Shared";
                for (const std::string& form : forms) {
                    known = known || seen == form;
                }
                // Text and size must come from the same installation: "one" with size 12 counts as
                // bad although both values are valid by themselves.
                if (!known || static_cast<size_t>(size) != seen.size() + 1) {
                    ++bad;
                }
            }
        });
    }
    for (int round = 0; round < 2000; ++round) {
        ASSERT_EQ(VeklSetTranslation("Shared", forms[round % forms.size()].c_str()), 0);
        // Removing the text now and then makes readers meet the untranslated case too.
        if (round % 7 == 0) {
            VeklSetTranslation("Shared", nullptr);
        }
    }
    // The readers loop until this is set, so it has to come before the joins.
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(bad, 0);
}

} // namespace
