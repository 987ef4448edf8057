// wine_drives.cpp - gives host directories drive letters of their own in a running Wine, for the
// volume tests' fixture (volumes.sh), and takes them back. Wine learns drives from its prefix
// only when its mount manager starts; one defined through the manager is known at once, with
// the serial number that the directory's .windows-serial file names.
//
//   vek_wine_drives define DIR...    prints the letters given, "K: L:", on one line
//   vek_wine_drives remove LETTER... takes the letters back
//
// Exits 1 with the reason on stderr when the manager refuses.
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Wine's own requests of its mount manager, and the record they carry (Wine 8's layout): the
// host path of the directory follows the record, at mountPointOffset.
constexpr DWORD kMountManagerType = 'm';
constexpr DWORD kDefineUnixDrive =
    CTL_CODE(kMountManagerType, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

struct UnixDrive {
    ULONG size;
    ULONG type; // DRIVE_FIXED defines the letter, DRIVE_NO_ROOT_DIR takes it back
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};

bool Define(HANDLE manager, char letter, const char* directory) {
    std::vector<char> request(sizeof(UnixDrive) + (directory ? std::strlen(directory) + 1 : 0));
    UnixDrive drive{};
    drive.size = static_cast<ULONG>(request.size());
    drive.type = directory ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
    drive.letter = static_cast<WCHAR>(letter);
    if (directory) {
        drive.mountPointOffset = sizeof drive;
        std::memcpy(request.data() + sizeof drive, directory, std::strlen(directory) + 1);
    }
    std::memcpy(request.data(), &drive, sizeof drive);
    DWORD returned = 0;
    if (!DeviceIoControl(manager, kDefineUnixDrive, request.data(),
                         static_cast<DWORD>(request.size()), nullptr, 0, &returned, nullptr)) {
        std::fprintf(stderr, "vek_wine_drives: the mount manager refused %c: (error %lu)\n", letter,
                     GetLastError());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc < 3 || (command != "define" && command != "remove")) {
        std::fprintf(stderr, "usage: vek_wine_drives define DIR... | remove LETTER...\n");
        return 2;
    }
    const HANDLE manager =
        CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "vek_wine_drives: no mount manager (error %lu)\n", GetLastError());
        return 1;
    }
    bool ok = true;
    if (command == "remove") {
        for (int i = 2; i < argc; ++i) {
            ok = Define(manager, argv[i][0], nullptr) && ok;
        }
    } else {
        // Letters from the end of the alphabet down, past any the prefix already has.
        const DWORD taken = GetLogicalDrives();
        std::string given;
        char letter = 'Y';
        for (int i = 2; ok && i < argc; ++i) {
            while (letter > 'D' && (taken & (1u << (letter - 'A'))) != 0) {
                --letter;
            }
            if (letter <= 'D') {
                std::fprintf(stderr, "vek_wine_drives: no drive letter is free\n");
                ok = false;
                break;
            }
            ok = Define(manager, letter, argv[i]);
            if (ok) {
                given += std::string(given.empty() ? "" : " ") + letter + ":";
            }
            --letter;
        }
        if (ok) {
            std::printf("%s\n", given.c_str());
        } else {
            for (size_t at = 0; at < given.size(); at += 3) {
                Define(manager, given[at], nullptr);
            }
        }
    }
    CloseHandle(manager);
    return ok ? 0 : 1;
}
