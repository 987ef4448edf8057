// sha256.h - SHA-256 of a text, as lowercase hex: the name the URL cache gives an entry.
#pragma once

#include <string>

namespace vektools {

std::string Sha256Hex(const std::string& text);

} // namespace vektools
