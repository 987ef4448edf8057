// format_description.h - the format the driver serves, as handed to the host: the static
// description, its tag callback and the check of the host library's version.
#pragma once

#include "vekpda.h"

// The oldest host library the driver works with.
constexpr int32_t kHostVersionMajor = 51;
constexpr int32_t kHostVersionMinor = 180;

// The one description of the format, read by the host.
const FormatDescription* PdaFormatDescription();

// Writes 7, then the seven (tag, value) pairs of the format, into record; returns 0.
int32_t VEK_CALL FillFormatTags(const uint32_t* hostRecord, VekTagValue unused, uint32_t* record);

// 0 when the loaded host library is new enough or its version cannot be read; otherwise shows
// the warning (localisedName names the format in it) and returns ERR_DRIVER_VERSION.
int32_t CheckHostVersion(const char* localisedName);
// Reads the loaded host library's version once per process; the first complete reading is
// kept, a failed one included.
void ReadHostVersion();
