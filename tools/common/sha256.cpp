// sha256.cpp - SHA-256 over a text held in memory, through OpenSSL's digest functions.
#include "sha256.h"

#include <openssl/evp.h>

#include <cstdio>

namespace vektools {

std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return std::string(); // names no entry: nothing is removed for it
    }
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

} // namespace vektools
