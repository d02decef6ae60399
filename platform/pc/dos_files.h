// DOS file handles on the host's disk. The emulated drive's root is a host
// directory; a name typed the DOS way (backslashes, any case, an optional
// drive letter) is found inside it and never outside it:
//  - "." and ".." are resolved within the name, and ".." at the root stays
//    at the root;
//  - each component that exists is found among its directory's entries
//    whatever its case; a new file is created with the name as typed;
//  - symbolic links are not followed: a name that reaches one, as a
//    directory on the way or as the file itself, is refused with "access
//    denied". The drive's root itself is the operator's choice and may be
//    one;
//  - names that DOS refuses are refused with DOS's error: wildcards, the
//    characters < > | " : and control characters, and a name or extension
//    that ends in a space are "path not found"; a device name (CON, NUL,
//    PRN, AUX, CLOCK$, COM1-COM4, LPT1-LPT3, with any extension) is "access
//    denied", as there are no devices behind them here and a picture
//    written to one would be lost without a word;
//  - a read-only file (its owner may not write it) is never written or
//    emptied, whoever runs the emulator: "access denied".
// A created file is written under a temporary name beside it and renamed
// over the old file of its name on a close after which it is whole; after
// a write that fell short (a full disk) the close discards it, reports the
// failure and leaves the old file as it was. Until that close an open of
// the name finds the old file, or none. Files opened with AH=3Dh are host
// file descriptors, so every write reaches the file at once.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/pc/atomic_file.h"
#include "platform/platform.h"

namespace pc {

// DOS error codes, returned in AX with carry set.
inline constexpr std::uint16_t k_dos_invalid_function = 0x01;
inline constexpr std::uint16_t k_dos_file_not_found = 0x02;
inline constexpr std::uint16_t k_dos_path_not_found = 0x03;
inline constexpr std::uint16_t k_dos_too_many_open = 0x04;
inline constexpr std::uint16_t k_dos_access_denied = 0x05;
inline constexpr std::uint16_t k_dos_invalid_handle = 0x06;
inline constexpr std::uint16_t k_dos_invalid_access = 0x0C;
inline constexpr std::uint16_t k_dos_invalid_data = 0x0D;
inline constexpr std::uint16_t k_dos_write_fault = 0x1D;
inline constexpr std::uint16_t k_dos_read_fault = 0x1E;
inline constexpr std::uint16_t k_dos_disk_full = 0x27;

// A process has 20 handles; 0-4 are the standard devices.
inline constexpr std::uint16_t k_dos_first_file_handle = 5;
inline constexpr std::uint16_t k_dos_handles = 20;

class DosFiles {
public:
    explicit DosFiles(std::filesystem::path root) : root_(std::move(root)) {}
    // Files still open are closed; created ones that were never closed are
    // discarded, as their writer never finished them.
    ~DosFiles();
    DosFiles(const DosFiles&) = delete;
    DosFiles& operator=(const DosFiles&) = delete;

    // AH=3Ch: a new, empty file, or an existing one emptied (on close);
    // read/write.
    platform::dos::Result create(const char* name);
    // AH=3Dh: AL bits 0-2 are the access (0 read, 1 write, 2 both); the
    // sharing bits above them have nothing to share with here.
    platform::dos::Result open(const char* name, std::uint8_t access);
    platform::dos::Result read(std::uint16_t handle, void* buffer, std::uint16_t count);
    platform::dos::Result write(std::uint16_t handle, const void* buffer, std::uint16_t count);
    // AH=42h: origin 0 start (position unsigned), 1 current, 2 end (position
    // a signed offset). AX is the low word of the new position.
    platform::dos::Result seek(std::uint16_t handle, std::uint8_t origin, std::uint32_t position);
    // A created file is renamed into place here: carry with "disk full" or
    // "write fault" when it is not whole.
    platform::dos::Result close(std::uint16_t handle);
    // What process termination does: every file handle closed.
    void close_all();

    // A host-side redirection, as a network redirector serves a name: the
    // file of this bare name (any case, in the drive's root) is found in
    // `folder` instead until the redirection ends; every other name stays
    // the drive's. The host so keeps a file of its own off the user's
    // drive while the program writes and reads it as any other.
    void redirect(std::string name, std::filesystem::path folder);
    void end_redirect();

    bool is_file_handle(std::uint16_t handle) const;
    // Handles open besides the five standard ones.
    int open_count() const;

private:
    enum class Intent { create, open };
    struct OpenFile {
        int fd = -1;                        // the file, or a created file's temporary
        std::optional<AtomicFile> created;  // owns fd for a created file
        std::uint16_t write_error = 0;      // a write to the created file fell short
    };

    platform::dos::Result open_path(const char* name, Intent intent, int flags);
    OpenFile* file_of(std::uint16_t handle);
    const OpenFile* file_of(std::uint16_t handle) const;
    platform::dos::Result close_file(OpenFile& file);

    struct Redirect {
        std::string name;
        std::filesystem::path folder;
    };

    std::filesystem::path root_;
    std::optional<Redirect> redirect_;
    std::array<OpenFile, k_dos_handles - k_dos_first_file_handle> files_{};  // index = handle - 5
};

}  // namespace pc
