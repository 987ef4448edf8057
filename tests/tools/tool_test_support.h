// tool_test_support.h - what the tool tests share: running a program and taking its output,
// files, golden outputs, and reading TIFF and PNG files straight through libtiff and libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"

namespace tooltest {

struct Outcome {
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line from the working directory, optionally after cd to `dir`.
Outcome Shell(const std::string& command, const std::string& dir = "");
// pdatool with these arguments.
Outcome Pdatool(const std::string& arguments, const std::string& dir = "");

std::string Slurp(const std::string& path);
void Spit(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// The samples' file names ("chart-g4-300dpi.pda"), sorted.
std::vector<std::string> SampleNames();
std::string SamplePath(const std::string& name);
// Names in the directory, sorted.
std::vector<std::string> Listing(const std::string& dir);

// The directory make_samples wrote into, pictures in images/; made once per program.
const std::string& MadeSamples();
// The picture a sample was made from.
vektools::Bitmap SamplePicture(const std::string& sampleName);

// Compares with the golden file; VEK_UPDATE_GOLDEN=1 in the environment rewrites it instead.
void ExpectGolden(const std::string& actual, const std::string& goldenName);

// A TIFF file as libtiff reads it: the first image's tags, its first strip as stored, and its
// picture with black as 1.
struct TiffFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t compression = 0;
    uint16_t photometric = 0;
    uint16_t fillOrder = 1;
    uint32_t t4Options = 0;
    float xResolution = 0;
    float yResolution = 0;
    uint16_t resolutionUnit = 0;
    float xPosition = 0;
    float yPosition = 0;
    uint32_t strips = 0;
    std::vector<uint8_t> firstStrip;
    vektools::Bitmap picture;
    int badRows = 0; // rows libtiff could not decode
};
TiffFacts ReadTiff(const std::string& path);

// A PNG file as 8-bit gray.
struct Gray {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};
Gray ReadPng(const std::string& path);

// Reads a PDA document through the driver's entries as a host does: 0 when it opens and its
// page data reads to the end marker, else the first failing status.
int32_t DriverReadStatus(const std::string& path);

} // namespace tooltest
