// utf8_text.h - names are bytes; the texts that carry them (JSON, PDF metadata) are UTF-8;
// numbers as those texts write them.
#pragma once

#include <cstddef>
#include <string>

namespace vektools {

// The length of the UTF-8 character at `at`, or 0 when none starts there: overlong forms,
// surrogates and values past U+10FFFF are none.
size_t Utf8Length(const std::string& text, size_t at);
bool IsUtf8(const std::string& text);
// The text with each byte that begins no UTF-8 character replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);
// A number to four decimals, trailing zeros dropped: "300", "12.7", "299.9994".
std::string ShortDecimal(double value);

} // namespace vektools
