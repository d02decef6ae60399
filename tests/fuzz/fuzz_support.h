// What the fuzz targets share: a scratch directory of their own, and a
// check that stops the run, so that libFuzzer keeps the input that broke it.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzz_support {

// A fresh directory under the system's temporary directory, made on first
// use and removed when the process ends.
inline const std::filesystem::path& scratch_dir() {
    // Never destroyed, so that the clean-up at exit can still name it.
    static const std::filesystem::path* const dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmoranth-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return new std::filesystem::path(pattern);
    }();
    static const bool cleanup_registered = [] {
        return std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*dir, ignored);
        }) == 0;
    }();
    static_cast<void>(cleanup_registered);
    return *dir;
}

// A property that the input broke: said on standard error, then a crash.
inline void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

// The input as the file `name` in the scratch directory. The file of the
// input before is removed, not truncated: ext4 writes a truncated file's
// new data out when it is closed, which took a third of a run.
inline std::filesystem::path write_input(const char* name, const std::uint8_t* data,
                                         std::size_t size) {
    const std::filesystem::path path = scratch_dir() / name;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    check(out.good(), "the input could not be written as a file");
    return path;
}

// A message for the operator: one line of text, with nothing in it that a
// terminal would act on.
inline bool shows_as_text(std::string_view message) {
    return std::none_of(message.begin(), message.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace fuzz_support
