// test_host_version.cpp - the check of the host library's version, run once per build of the
// host library, each in a process of its own: what the three format entries return, which
// warning they show, that the outcome is kept for the process, and that no translation, however
// long or odd, overflows or misreads the message.
//
// usage: test_host_version accepted | silent | noinfo | old MAJOR.MINOR
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "deroridu.h"
#include "platform.h"
#include "veklocn.h"
#include "vekpda.h"

namespace {

enum class Outcome { Accepted, Silent, NoInfo, Old };
Outcome g_outcome = Outcome::Accepted;
std::string g_oldVersion; // "51.179" for Old

struct Message {
    std::string text;
    std::string caption;
    uint32_t flags;
};
std::vector<Message> g_messages;

void Record(const char* text, const char* caption, uint32_t flags) {
    g_messages.push_back({text, caption, flags});
}

bool Refused() {
    return g_outcome == Outcome::NoInfo || g_outcome == Outcome::Old;
}

std::string Phrase() {
    return g_outcome == Outcome::Old ? "is version " + g_oldVersion : "has no version information";
}

std::string EnglishWarning() {
    return "Couldn't load file driver for Calera (*.PDA) files.\n"
           "It requires a VEKTIFF library of version 51.180 or newer.\n"
           "The loaded version of VEKTIFF " +
           Phrase() +
           ".\n"
           "You may receive this warning for other file drivers also.";
}

class HostVersion : public ::testing::Test {
  protected:
    void SetUp() override {
        g_messages.clear();
        plat::TestObserveMessages(Record);
    }
    void TearDown() override {
        plat::TestObserveMessages(nullptr);
        VeklClearTranslations();
    }
    // Each format entry once; the messages they showed.
    static void CallAll() {
        uint16_t count = 9;
        const uint32_t hostRecord[7] = {0, 0, 0, 0, 0, 0, 4};
        uint32_t record[15] = {};
        const auto host = reinterpret_cast<VekTagValue>(hostRecord);
        const auto out = reinterpret_cast<VekTagValue>(record);
        if (Refused()) {
            EXPECT_EQ(VekPdaGetFormatCount(0, 0, &count), 0);
            EXPECT_EQ(count, 0);
            EXPECT_EQ(VekPdaGetFormatName(host, 0, out, 0, 0), ERR_DRIVER_VERSION);
            EXPECT_EQ(VekPdaGetFormatNameW(host, 0, out, 0, 0), ERR_DRIVER_VERSION);
            EXPECT_EQ(record[0], 0u) << "the host was not called";
        } else {
            EXPECT_EQ(VekPdaGetFormatCount(0, 0, &count), 1);
            EXPECT_EQ(count, 1);
            EXPECT_EQ(VekPdaGetFormatName(host, 0, out, 0, 0), 1);
            EXPECT_EQ(VekPdaGetFormatNameW(host, 0, out, 0, 0), 1);
            EXPECT_EQ(record[2], 4u);
        }
    }
};

TEST_F(HostVersion, EveryFailingCallWarnsAndTheNameNeverDoes) {
    for (int round = 0; round < 2; ++round) {
        CallAll();
    }
    char name[32];
    EXPECT_EQ(VekPdaGetName(name), 0);
    EXPECT_STREQ(name, "Calera (*.PDA)");
    if (!Refused()) {
        EXPECT_TRUE(g_messages.empty());
        return;
    }
    ASSERT_EQ(g_messages.size(), 6u) << "one warning per failing call";
    for (const Message& m : g_messages) {
        EXPECT_EQ(m.text, EnglishWarning());
        EXPECT_EQ(m.caption, "Can't load file driver");
        EXPECT_EQ(m.flags, 0x30u);
    }
}

// Every text is localised; the message grows to hold translations of any length.
TEST_F(HostVersion, LongTranslationsReachTheMessageWhole) {
    const std::string name = "Calera " + std::string(200, 'N');
    const std::string phrase = std::string(120, 'p') + " %d.%d";
    const std::string noInfo = std::string(120, 'q');
    const std::string last = std::string(400, 'w');
    const std::string caption = std::string(300, 'c');
    ASSERT_EQ(VeklSetTranslation("Calera (*.PDA)", name.c_str()), 0);
    ASSERT_EQ(VeklSetTranslation("is version %d.%d", phrase.c_str()), 0);
    ASSERT_EQ(VeklSetTranslation("has no version information", noInfo.c_str()), 0);
    ASSERT_EQ(VeklSetTranslation("You may receive this warning for other file drivers also.",
                                 last.c_str()),
              0);
    ASSERT_EQ(VeklSetTranslation("Can't load file driver", caption.c_str()), 0);
    EXPECT_EQ(VekPdaGetFormatName(0, 0, 0, 0, 0), Refused() ? ERR_DRIVER_VERSION : 1);
    if (!Refused()) {
        EXPECT_TRUE(g_messages.empty());
        return;
    }
    ASSERT_EQ(g_messages.size(), 1u);
    const std::string shownPhrase =
        g_outcome == Outcome::Old ? std::string(120, 'p') + " " + g_oldVersion : noInfo;
    EXPECT_EQ(g_messages[0].text, "Couldn't load file driver for " + name +
                                      " files.\n"
                                      "It requires a VEKTIFF library of version 51.180 or newer.\n"
                                      "The loaded version of VEKTIFF " +
                                      shownPhrase + ".\n" + last);
    EXPECT_EQ(g_messages[0].caption, caption);
}

// A translation's conversions take the arguments in order as what they are; extra or unknown
// ones read nothing.
TEST_F(HostVersion, ATranslationsConversionsCannotMisreadTheArguments) {
    ASSERT_EQ(
        VeklSetTranslation("Couldn't load file driver for %s files.", "[%d|%s|%s|%x|%n|%%|%]"), 0);
    ASSERT_EQ(VeklSetTranslation("It requires a VEKTIFF library of version %d.%d or newer.",
                                 "<%s %s %s>"),
              0);
    VekPdaGetFormatName(0, 0, 0, 0, 0);
    if (!Refused()) {
        EXPECT_TRUE(g_messages.empty());
        return;
    }
    ASSERT_EQ(g_messages.size(), 1u);
    const std::string& text = g_messages[0].text;
    EXPECT_EQ(text.substr(0, text.find("\nThe loaded")), "[Calera (*.PDA)|||%x|%n|%|%]\n<51 180 >");
}

// The version is read at the first check and kept: a host file that can no longer be read
// changes nothing for this process.
TEST_F(HostVersion, TheFirstReadingIsKeptForTheProcess) {
    CallAll();
    const size_t before = g_messages.size();
    char path[260];
    ASSERT_TRUE(plat::ModuleFileName(plat::ModuleFindLoaded("deroridu.dll"), path, sizeof path));
    const std::string moved = std::string(path) + ".moved";
    if (std::rename(path, moved.c_str()) != 0) {
        GTEST_SKIP() << "the host's file cannot be moved here";
    }
    g_messages.clear();
    CallAll();
    std::rename(moved.c_str(), path);
    EXPECT_EQ(g_messages.size(), before);
}

// Outside Windows the warning is one write to standard error, never waiting for an answer.
TEST_F(HostVersion, ElsewhereTheWarningIsOneMessageOnStandardError) {
    if (VEK_TESTS_UNDER_WINE) {
        GTEST_SKIP() << "Windows shows a message box";
    }
    ::testing::internal::CaptureStderr();
    VekPdaGetFormatName(0, 0, 0, 0, 0);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, Refused() ? "Can't load file driver: " + EnglishWarning() + "\n" : "");
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string outcome = argc > 1 ? argv[1] : "";
    if (outcome == "accepted") {
        g_outcome = Outcome::Accepted;
    } else if (outcome == "silent") {
        g_outcome = Outcome::Silent;
    } else if (outcome == "noinfo") {
        g_outcome = Outcome::NoInfo;
    } else if (outcome == "old" && argc > 2) {
        g_outcome = Outcome::Old;
        g_oldVersion = argv[2];
    } else {
        std::fprintf(stderr, "usage: %s accepted | silent | noinfo | old MAJOR.MINOR\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
