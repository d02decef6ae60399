// A file that appears under its name only once it is whole. It is written
// under a temporary name beside its target and renamed over the target
// when it is complete, so that a write that fails part-way (a full disk)
// leaves the old file of that name as it was and nothing else behind. A
// symbolic link in the target's place is replaced, never followed.
//
//     auto file = pc::AtomicFile::create(path, error);   // or (dir_fd, name, error)
//     if (!file) ...error is an errno...
//     error = file->write(bytes);
//     if (error == 0) error = file->commit();             // 0 or an errno
//
// A file dropped without commit() is discarded. commit() is finish() and
// rename_into_place(); a group of files that must all be new together
// finishes each before renaming any.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace pc {

class AtomicFile {
public:
    // A new, empty temporary for `name` in the directory open as
    // `directory` (the descriptor is duplicated, the caller keeps its own).
    static std::optional<AtomicFile> create(int directory, std::string name, int& error);
    static std::optional<AtomicFile> create(const std::filesystem::path& target, int& error);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // The temporary, open for reading and writing until finish().
    int fd() const { return fd_; }
    // The directory it is in, and its name there while it has one.
    int directory() const { return directory_; }
    const std::string& temporary() const { return temporary_; }

    // All of `bytes` at the current position; ENOSPC for a write that
    // stopped short without an error of its own.
    int write(std::span<const std::uint8_t> bytes);
    // The data on the disk and the temporary closed; on failure it is gone.
    int finish();
    // The finished temporary renamed over the target; on failure it is gone.
    int rename_into_place();
    int commit();
    // The temporary removed; the target stays as it was.
    void discard();

private:
    AtomicFile(int directory, int fd, std::string name, std::string temporary);

    int directory_ = -1;
    int fd_ = -1;
    std::string name_;
    std::string temporary_;  // empty once renamed or discarded
};

// `bytes` as the whole new content of `path`: 0, or the errno of the step
// that failed, with `path` as it was.
int write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace pc
