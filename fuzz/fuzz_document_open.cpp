// fuzz_document_open.cpp - libFuzzer target: any byte sequence as a PDA file, opened as a
// document over the scripted table and, when it opens, its page read to the end. Whatever the
// bytes, the driver must answer with 0 or a status, close what it opened and leak nothing.
//
// The input is the file itself, so that a corpus is plain PDA files. The read request sizes
// come from the input's bytes taken from its end backwards: small requests (1 to 64 bytes)
// cut blocks into pieces, large ones (256 to 16384) span several blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "document_setup.h"
#include "scripted_io.h"
#include "vekpda.h"

namespace {

const char* const kName = "input.pda";

int32_t RequestSize(const uint8_t* data, size_t size, size_t index) {
    if (size == 0) {
        return 7;
    }
    const uint8_t b = data[size - 1 - index % size];
    return b < 192 ? 1 + b % 64 : (b - 191) * 256;
}

// A broken promise of the driver: stop here so that the fuzzer keeps the input.
void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vektest::ScriptedIo io;
    io.files[kName] = std::vector<uint8_t>(data, data + size);
    PdaDocument* document = nullptr;
    if (VekPdaNew(&document) != 0) {
        return 0;
    }
    io.Install(document);
    vektest::SetNarrowName(document, kName);

    const int32_t status = VekPdaDocOpen(document);
    Require(status <= 0);
    Require(VekPdaError(document) == status);
    if (status != 0 && status != ERR_NO_MEMORY) {
        Require(io.OpenStreams() == 0); // the parser closed what it opened
    }
    if (status == 0) {
        PdaPage* page = nullptr;
        if (VekPdaPageOpen(document, &page, 1, 0) == 0) {
            for (size_t i = 0;; ++i) {
                const int32_t count = RequestSize(data, size, i);
                std::vector<uint8_t> buffer(static_cast<size_t>(count)); // exact: overruns show
                const int32_t got = VekPdaPageRead(page, buffer.data(), count);
                if (got < 0) {
                    Require(got == -1 && VekPdaError(document) < 0);
                    break;
                }
                Require(got <= count);
            }
            VekPdaPageClose(page);
        }
    }
    VekPdaFree(document);
    Require(io.OpenStreams() == 0);
    return 0;
}
