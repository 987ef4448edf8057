// format_description.cpp - the format entries: the localised format name, the static
// FormatDescription and its tag callback, and the check that the loaded host library is new
// enough, with its warning.
#include "driver/format_description.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "deroridu.h"
#include "platform.h"
#include "veklocn.h"

namespace {

// The format name with its pattern behind it: "Calera (*.PDA)", NUL, "*.pda", NUL, NUL.
constexpr char kFormatText[] = "Calera (*.PDA)\0*.pda\0";
static_assert(sizeof kFormatText == 22, "name, pattern and three terminators");
constexpr const char* kFormatName = kFormatText; // the English name ends at the first NUL

constexpr uint32_t kImageTypeBinary = 0x800000;
constexpr uint32_t kCompressionNone = 1; // TIFF compression codes
constexpr uint32_t kCompressionG3 = 3;
constexpr uint32_t kCompressionG4 = 4;
constexpr uint16_t kDescriptionMarker = 0xFFFF;

const FormatDescription kDescription = {
    1,
    kDescriptionMarker,
    sizeof kFormatText,
    kFormatText,
    VEK_OPEN_MODE_DEFAULT,
    1,
    0,
    1,
    1,
    {"Binary", kImageTypeBinary},
    3,
    {{"CCITT Group 4", kCompressionG4},
     {"CCITT Group 3", kCompressionG3},
     {"None", kCompressionNone}},
};

// The layout the host reads on 32-bit builds.
constexpr bool k32 = sizeof(void*) == 4;
static_assert(!k32 || sizeof(FormatDescription) == 68, "FormatDescription is 68 bytes");
static_assert(
    !k32 ||
        (offsetof(FormatDescription, kind) == 0 && offsetof(FormatDescription, marker) == 2 &&
         offsetof(FormatDescription, nameLength) == 4 && offsetof(FormatDescription, name) == 8 &&
         offsetof(FormatDescription, openMode) == 12 && offsetof(FormatDescription, field6) == 16 &&
         offsetof(FormatDescription, field7) == 20 && offsetof(FormatDescription, field8) == 24 &&
         offsetof(FormatDescription, imageTypeCount) == 28 &&
         offsetof(FormatDescription, imageType) == 32 &&
         offsetof(FormatDescription, compressionCount) == 40 &&
         offsetof(FormatDescription, compressions) == 44),
    "FormatDescription fields in order");
static_assert(!k32 || (sizeof(VekFormatEntry) == 8 && offsetof(VekFormatEntry, value) == 4),
              "an entry is a text address and a 32-bit value");

// ---- The host version, process-wide ----

// Both numbers in one word, so that a reading is published in one step: -1.-1 until a reading
// is complete. A reading never leaves -1.-1 (it starts from 0.0).
constexpr uint64_t kUnread = ~uint64_t{0};
std::atomic<uint64_t> g_hostVersion{kUnread};

struct HostVersion {
    int32_t major;
    int32_t minor;
};

uint64_t Pack(HostVersion v) {
    return (uint64_t{static_cast<uint32_t>(v.major)} << 32) | static_cast<uint32_t>(v.minor);
}

HostVersion Unpack(uint64_t word) {
    return {static_cast<int32_t>(static_cast<uint32_t>(word >> 32)),
            static_cast<int32_t>(static_cast<uint32_t>(word))};
}

// The host's wide format function, kept once found; its absence is not kept.
using FormatNameExWFn = decltype(&GetFormatNameProcExW);
std::atomic<FormatNameExWFn> g_formatNameExW{nullptr};

constexpr uint32_t kPathBytes = 260; // with the terminator

// A local-heap block released on every path.
class LocalBlock {
  public:
    LocalBlock(size_t bytes, bool zeroFill) : data_(plat::LocalAllocate(bytes, zeroFill)) {}
    ~LocalBlock() { plat::LocalRelease(data_); }
    LocalBlock(const LocalBlock&) = delete;
    LocalBlock& operator=(const LocalBlock&) = delete;
    void* get() const { return data_; }

  private:
    void* data_;
};

// Reads the number before the first '.' and the one after it. Digits only: a number ends at
// its first other character, so "52.0 beta" is 52.0.
HostVersion ParseVersion(const char* text) {
    HostVersion version{0, 0};
    uint32_t value = 0;
    const char* c = text;
    for (; *c >= '0' && *c <= '9'; ++c) {
        value = value * 10 + static_cast<uint32_t>(*c - '0');
    }
    version.major = static_cast<int32_t>(value & 0x7FFFFFFF);
    c = std::strchr(c, '.');
    if (c == nullptr) {
        return version; // no '.': minor 0
    }
    value = 0;
    for (++c; *c >= '0' && *c <= '9'; ++c) {
        value = value * 10 + static_cast<uint32_t>(*c - '0');
    }
    version.minor = static_cast<int32_t>(value & 0x7FFFFFFF);
    return version;
}

HostVersion ReadVersionOf(plat::Module host) {
    constexpr HostVersion kNoVersion{0, 0};
    constexpr HostVersion kUnreadable{0, -1};
    char path[kPathBytes];
    if (host == nullptr || !plat::ModuleFileName(host, path, kPathBytes)) {
        return kUnreadable;
    }
    const uint32_t size = plat::FileVersionInfoSize(path);
    if (size == 0) {
        return kUnreadable;
    }
    LocalBlock block(size, true);
    if (block.get() == nullptr) {
        return kUnreadable;
    }
    if (!plat::FileVersionInfoRead(path, size, block.get())) {
        return kNoVersion;
    }
    void* value = nullptr;
    uint32_t length = 0;
    if (!plat::VersionQueryValue(block.get(), "\\VarFileInfo\\Translation", &value, &length)) {
        return kUnreadable;
    }
    if (length < 4) {
        return kNoVersion;
    }
    uint16_t translation[2];
    std::memcpy(translation, value, sizeof translation);
    char key[64];
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion",
                  static_cast<unsigned>(translation[0]), static_cast<unsigned>(translation[1]));
    if (!plat::VersionQueryValue(block.get(), key, &value, &length)) {
        return kUnreadable;
    }
    if (length == 0 || static_cast<const char*>(value)[0] == '\0') {
        return kNoVersion;
    }
    return ParseVersion(static_cast<const char*>(value));
}

// ---- Localised texts ----

// The localised form of one message text, as its copy: the size the string library gives, the
// translation copied into it, or that many bytes of the English text.
std::string LocaliseText(const char* english) {
    int32_t size = 0;
    const char* text = VeklFindText(english, &size);
    if (size < 1) {
        return std::string();
    }
    std::string copy(static_cast<size_t>(size), '\0');
    if (text != nullptr) {
        VeklCopyText(&copy[0], text, size);
    } else {
        std::memcpy(&copy[0], english, static_cast<size_t>(size));
    }
    copy.resize(std::strlen(copy.c_str()));
    return copy;
}

// The localised format name in a block of its own length + 1 bytes.
std::string LocalisedFormatName() {
    const int32_t length = VeklTextLength(kFormatName);
    if (length < 0) {
        return kFormatName;
    }
    std::string space(static_cast<size_t>(length) + 1, '\0');
    const char* name = VeklCopyLocalised(&space[0], kFormatName, length + 1);
    // A translation replaced between the two calls is cut to the space asked for.
    return std::string(name, strnlen(name, static_cast<size_t>(length)));
}

struct Arg {
    const char* text; // null: the number
    int32_t number;
};

Arg Text(const std::string& text) {
    return {text.c_str(), 0};
}

Arg Number(int32_t number) {
    return {nullptr, number};
}

// Appends format with each %d and %s replaced by the next argument, written as what it is
// (text or number) whatever the letter says: a translation's conversions can read nothing that
// was not passed. "%%" is one '%', any other '%' stands, conversions past the arguments give
// nothing. The text grows as far as it needs: a long translation is never cut.
void AppendFormatted(std::string& out, const std::string& format, std::initializer_list<Arg> args) {
    const Arg* next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        const char letter = i + 1 < format.size() ? format[i + 1] : '\0';
        if (c != '%' || (letter != 'd' && letter != 's' && letter != '%')) {
            out += c;
            continue;
        }
        ++i;
        if (letter == '%') {
            out += '%';
        } else if (next != args.end()) {
            out += next->text != nullptr ? std::string(next->text) : std::to_string(next->number);
            ++next;
        }
    }
}

// Composes the warning from the localised texts and shows it; returns once it is closed.
void ShowVersionWarning(const char* localisedName, HostVersion version) {
    try {
        std::string phrase;
        if (version.major == 0 && version.minor == 0) {
            AppendFormatted(phrase, LocaliseText("has no version information"), {});
        } else {
            AppendFormatted(phrase, LocaliseText("is version %d.%d"),
                            {Number(version.major), Number(version.minor)});
        }
        const std::string name = localisedName;
        std::string text;
        AppendFormatted(text, LocaliseText("Couldn't load file driver for %s files."),
                        {Text(name)});
        text += '\n';
        AppendFormatted(text,
                        LocaliseText("It requires a VEKTIFF library of version %d.%d or newer."),
                        {Number(kHostVersionMajor), Number(kHostVersionMinor)});
        text += '\n';
        AppendFormatted(text, LocaliseText("The loaded version of VEKTIFF %s."), {Text(phrase)});
        text += '\n';
        AppendFormatted(
            text, LocaliseText("You may receive this warning for other file drivers also."), {});
        const std::string caption = LocaliseText("Can't load file driver");
        plat::ShowMessage(text.c_str(), caption.c_str(), plat::kMbOkExclamation);
    } catch (const std::bad_alloc&) {
        // Without memory for the text the host still learns the outcome from the status.
    }
}

// Runs body with the localised format name; the English one when its space cannot be had.
template <typename Body>
int32_t WithLocalisedName(Body body) {
    std::string name;
    try {
        name = LocalisedFormatName();
    } catch (const std::bad_alloc&) {
        return body(kFormatName);
    }
    return body(name.c_str());
}

} // namespace

const FormatDescription* PdaFormatDescription() {
    return &kDescription;
}

int32_t VEK_CALL FillFormatTags(const uint32_t* hostRecord, VekTagValue, uint32_t* record) {
    constexpr uint32_t kCompressionWord = 6; // the host record's seventh word
    const uint32_t pairs[7][2] = {
        {TAG_COMPRESSION, hostRecord[kCompressionWord]},
        {TAG_FORMAT_1687, 1},
        {TAG_FORMAT_1688, 1},
        {TAG_FORMAT_1685, 1},
        {TAG_SAMPLES_PER_PIXEL, 1},
        {TAG_BITS_PER_SAMPLE, 1},
        {TAG_PHOTOMETRIC, 0},
    };
    record[0] = 7;
    for (int i = 0; i < 7; ++i) {
        record[1 + 2 * i] = pairs[i][0];
        record[2 + 2 * i] = pairs[i][1];
    }
    return VEK_OK;
}

void ReadHostVersion() {
    const HostVersion version = ReadVersionOf(plat::ModuleFindLoaded("deroridu.dll"));
    uint64_t expected = kUnread;
    // Two first checks at once may both read; the first complete reading stands.
    g_hostVersion.compare_exchange_strong(expected, Pack(version), std::memory_order_acq_rel);
}

int32_t CheckHostVersion(const char* localisedName) {
    if (g_hostVersion.load(std::memory_order_acquire) == kUnread) {
        ReadHostVersion();
    }
    const HostVersion version = Unpack(g_hostVersion.load(std::memory_order_acquire));
    if (version.major == 0 && version.minor == -1) {
        return VEK_OK; // no version could be read: accepted without a word
    }
    const bool tooOld = version.major < kHostVersionMajor ||
                        (version.major == kHostVersionMajor && version.minor < kHostVersionMinor);
    if (!tooOld) {
        return VEK_OK;
    }
    ShowVersionWarning(localisedName, version);
    return ERR_DRIVER_VERSION;
}

namespace {

// Runs body once the host library passed the version check; the check's status otherwise.
template <typename Body>
int32_t WithCheckedHost(Body body) {
    return WithLocalisedName([&](const char* name) -> int32_t {
        const int32_t check = CheckHostVersion(name);
        return check < 0 ? check : body();
    });
}

} // namespace

extern "C" int32_t VEK_CALL VekPdaGetName(char* buffer) {
    return WithLocalisedName([&](const char* name) {
        std::memcpy(buffer, name, std::strlen(name) + 1);
        return VEK_OK;
    });
}

extern "C" int32_t VEK_CALL VekPdaGetFormatCount(VekTagValue host1, VekTagValue host2,
                                                 uint16_t* count) {
    return WithLocalisedName([&](const char* name) -> int32_t {
        const int32_t check = CheckHostVersion(name);
        if (count != nullptr) {
            *count = 0; // whatever the check's outcome
        }
        if (check < 0) {
            return 0; // no formats rather than a status
        }
        return VektFormatCount(host1, host2, count, 1, &kDescription);
    });
}

extern "C" int32_t VEK_CALL VekPdaGetFormatName(VekTagValue host1, VekTagValue host2,
                                                VekTagValue host3, VekTagValue host4,
                                                VekTagValue host5) {
    return WithCheckedHost([&]() -> int32_t {
        return VektFormatName(host1, host2, host3, host4, host5, 1, &kDescription, FillFormatTags);
    });
}

extern "C" int32_t VEK_CALL VekPdaGetFormatNameW(VekTagValue host1, VekTagValue host2,
                                                 VekTagValue host3, VekTagValue host4,
                                                 VekTagValue host5) {
    return WithCheckedHost([&]() -> int32_t {
        FormatNameExWFn formatNameExW = g_formatNameExW.load(std::memory_order_acquire);
        if (formatNameExW == nullptr) {
            // Looked for on every call until found; an absence is never kept.
            void* found =
                plat::ModuleSymbol(plat::ModuleFindLoaded("deroridu.dll"), "GetFormatNameProcExW");
            if (found == nullptr) {
                return ERR_IO;
            }
            formatNameExW = reinterpret_cast<FormatNameExWFn>(found);
            g_formatNameExW.store(formatNameExW, std::memory_order_release);
        }
        return formatNameExW(host1, host2, host3, host4, host5, 1, &kDescription, FillFormatTags,
                             1);
    });
}
