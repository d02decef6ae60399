// DOS file handles on the host's disk. The emulated drive's root is a host
// directory; a name typed the DOS way (backslashes, any case, an optional
// drive letter) is found inside it and never outside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace pc {

// DOS error codes the file services return in AX with carry set.
inline constexpr std::uint16_t k_dos_file_not_found = 0x02;
inline constexpr std::uint16_t k_dos_path_not_found = 0x03;
inline constexpr std::uint16_t k_dos_too_many_open = 0x04;
inline constexpr std::uint16_t k_dos_access_denied = 0x05;
inline constexpr std::uint16_t k_dos_invalid_handle = 0x06;
inline constexpr std::uint16_t k_dos_invalid_access = 0x0C;

class DosFiles {
public:
    explicit DosFiles(std::filesystem::path root) : root_(std::move(root)) {}
    ~DosFiles();
    DosFiles(const DosFiles&) = delete;
    DosFiles& operator=(const DosFiles&) = delete;

    platform::dos::Result create(const char* name);
    platform::dos::Result open(const char* name, std::uint8_t access);
    platform::dos::Result read(std::uint16_t handle, void* buffer, std::uint16_t count);
    platform::dos::Result write(std::uint16_t handle, const void* buffer, std::uint16_t count);
    platform::dos::Result seek(std::uint16_t handle, std::uint8_t origin, std::uint32_t position);
    platform::dos::Result close(std::uint16_t handle);

    bool is_file_handle(std::uint16_t handle) const;
    // Handles open besides the five standard ones.
    int open_count() const;

private:
    std::filesystem::path root_;
    std::vector<std::FILE*> handles_;  // index = handle - 5
};

}  // namespace pc
