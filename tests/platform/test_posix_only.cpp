// test_posix_only.cpp - what only the POSIX platform layer has: UTF-8 as the ANSI code page,
// names that have no UTF-8 form, the message box as a line on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform.h"
#include "test_support.h"

namespace {

using namespace plat;
using vektest::WString;

// Exercises the two text conversions in both directions, then passes odd names through FileCreate
// and FileDelete, and last captures what ShowMessage writes. The conversion cases are tables
// walked in a loop, with the case at hand put in the trace. File names are made with the same
// conversion the first tests check, so a fault there shows up in the file tests too. The message
// test replaces the process's standard error for the length of one call and puts it back before
// its final checks.
constexpr uint32_t kInvalidName = 123;

TEST(PosixText, WellFormedUtf8MapsToUtf16BothWays) {
    // The rows sit at the edges of each sequence length: 0x7F is the last one-byte value, 0x80 and
    // 0x7FF bound two bytes, 0x800 and 0xFFFF three. U+10000 is the first to need a surrogate
    // pair, D800 DC00.
    const struct {
        const char* utf8;
        WString utf16;
    } cases[] = {
        {"\x7F", {0x7F}},
        {"\xC2\x80", {0x80}},
        {"\xDF\xBF", {0x7FF}},
        {"\xE0\xA0\x80", {0x800}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xEF\xBF\xBD", {0xFFFD}},
        {"\xEF\xBF\xBF", {0xFFFF}},
        {"\xF0\x90\x80\x80", {0xD800, 0xDC00}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        const std::string utf8 = c.utf8;
        VekWChar wide[4] = {};
        const int units = AnsiCodePageToWide(utf8.data(), static_cast<int>(utf8.size()), wide, 4);
        // A result of zero or less becomes an empty string, so a failed conversion is a plain
        // mismatch and not a huge size_t length.
        EXPECT_EQ(WString(wide, static_cast<size_t>(units > 0 ? units : 0)), c.utf16);
        char narrow[8] = {};
        const int bytes =
            WideToAnsiCodePage(c.utf16.data(), static_cast<int>(c.utf16.size()), narrow, 8);
        EXPECT_EQ(std::string(narrow, static_cast<size_t>(bytes > 0 ? bytes : 0)), utf8);
    }
}

// Bytes that are not well-formed UTF-8 come through as escapes (U+DC00 + byte) and go back to
// exactly the bytes they were: a file name is bytes, whatever it holds.
TEST(PosixText, EachByteOutsideWellFormedUtf8IsEscapedAndComesBack) {
    // An escape covers one byte, and decoding resumes at the next: in C3 C3 A9 the first C3 has no
    // trail byte and becomes DCC3, then C3 A9 decodes to E9.
    const struct {
        const char* what;
        std::string utf8;
        WString utf16;
    } cases[] = {
        {"a stray trail byte", "\x80", {0xDC80}},
        {"a truncated pair at the end", "a\xC3", {u'a', 0xDCC3}},
        {"a truncated triple before text", "\xE2\x82x", {0xDCE2, 0xDC82, u'x'}},
        {"a pair cut by a lead byte", "\xC3\xC3\xA9", {0xDCC3, 0xE9}},
        {"an overlong pair", "\xC0\xAF", {0xDCC0, 0xDCAF}},
        {"an overlong triple", "\xE0\x80\x80", {0xDCE0, 0xDC80, 0xDC80}},
        {"an encoded surrogate", "\xED\xA0\x80", {0xDCED, 0xDCA0, 0xDC80}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
        {"a lead byte that never starts a sequence", "\xF5z", {0xDCF5, u'z'}},
        {"Latin-1 text", "caf\xE9.pda", {u'c', u'a', u'f', 0xDCE9, u'.', u'p', u'd', u'a'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int size = static_cast<int>(c.utf8.size());
        // With no buffer and a size of 0 the call only counts the units needed, which sizes the
        // string below.
        const int units = AnsiCodePageToWide(c.utf8.data(), size, nullptr, 0);
        ASSERT_EQ(units, static_cast<int>(c.utf16.size()));
        WString wide(static_cast<size_t>(units), 0);
        EXPECT_EQ(AnsiCodePageToWide(c.utf8.data(), size, &wide[0], units), units);
        EXPECT_EQ(wide, c.utf16);
        std::string back(static_cast<size_t>(size), '\0');
        EXPECT_EQ(WideToAnsiCodePage(wide.data(), units, &back[0], size), size);
        EXPECT_EQ(back, c.utf8);
    }
}

// A file whose name is not UTF-8 is created and found again under exactly its bytes.
TEST(PosixFiles, ANameThatIsNotUtf8IsUsedAsItsBytes) {
    const std::string bytes = "caf\xE9-\xFF.pda";
    // Length -1 takes in the terminator, so the 10 bytes give 11 units and name ends in its own
    // zero.
    WString name(static_cast<size_t>(AnsiCodePageToWide(bytes.c_str(), -1, nullptr, 0)), 0);
    ASSERT_GT(AnsiCodePageToWide(bytes.c_str(), -1, &name[0], static_cast<int>(name.size())), 0);
    File file = FileCreate(name.c_str(), kGenericWrite, 0, kCreateAlways, kAttrNormal);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(FileClose(file));
    // access takes the raw bytes, so this checks the name on disk without going back through the
    // conversion.
    EXPECT_EQ(access(bytes.c_str(), F_OK), 0);
    EXPECT_TRUE(FileDelete(name.c_str()));
    EXPECT_NE(access(bytes.c_str(), F_OK), 0);
}

TEST(PosixFiles, ANameWithAnUnpairedSurrogateIsAnInvalidName) {
    // D800 is followed by a full stop, not a low surrogate, and it is not an escaped byte either,
    // so no bytes can stand for it.
    const VekWChar name[] = {u'x', 0xD800, u'.', u'b', 0};
    SetLastErrorCode(0);
    EXPECT_EQ(FileCreate(name, kGenericWrite, 0, kCreateAlways, kAttrNormal), nullptr);
    EXPECT_EQ(LastError(), kInvalidName);
    SetLastErrorCode(0);
    EXPECT_FALSE(FileDelete(name));
    EXPECT_EQ(LastError(), kInvalidName);
}

TEST(PosixMessage, TheMessageIsOneLineOnStandardError) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int savedError = dup(STDERR_FILENO);
    ASSERT_GE(savedError, 0);
    ASSERT_EQ(dup2(pipeEnds[1], STDERR_FILENO), STDERR_FILENO);
    const int answer = ShowMessage("the text", "The Caption", kMbOkExclamation);
    dup2(savedError, STDERR_FILENO);
    close(savedError);
    // The dup2 above dropped the other copy of the write end. With this one closed too, read
    // returns 0 after the text; left open, the loop would wait forever.
    close(pipeEnds[1]);
    std::string written;
    char buffer[256];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        written.append(buffer, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    EXPECT_EQ(answer, 1); // IDOK
    EXPECT_EQ(written, "The Caption: the text\n");
}

} // namespace
