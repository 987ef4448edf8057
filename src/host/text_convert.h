// text_convert.h - conversion between UTF-16 and the ANSI code page, as raw converted blocks
// and as standard strings.
#pragma once

#include <string>

#include "vektypes.h"

using WideString = std::basic_string<VekWChar>;

// A NUL-terminated copy of text in the ANSI code page, in a locked block of global memory
// (characters without an ANSI form become the default character). Null when the memory
// cannot be had. Released with FreeConverted.
char* WideToAnsi(const VekWChar* text);
// A NUL-terminated UTF-16 copy of ANSI text, likewise.
VekWChar* AnsiToWide(const char* text);
// Releases a block from WideToAnsi or AnsiToWide; returns 0.
int32_t FreeConverted(void* text);

// Owns a converted block and gives it back exactly once, also while an exception passes.
template <typename Char>
class ConvertedText {
  public:
    explicit ConvertedText(Char* text) : text_(text) {}
    ~ConvertedText() {
        if (text_ != nullptr) {
            FreeConverted(text_);
        }
    }
    ConvertedText(const ConvertedText&) = delete;
    ConvertedText& operator=(const ConvertedText&) = delete;
    const Char* get() const { return text_; }

  private:
    Char* text_;
};

// Whole-string conversions, up to the first NUL of the input. Throw VekException(ERR_NO_MEMORY)
// when the conversion cannot get its memory.
std::string ToNarrowString(const WideString& text);
WideString ToWideString(const std::string& text);
// ToWideString of the first `count` bytes at `text`.
WideString ToWideString(const char* text, size_t count);

// Length of a NUL-terminated UTF-16 text.
size_t WideLength(const VekWChar* text);
