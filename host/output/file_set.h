// Files that appear together or not at all: the host's one writer for what
// it saves beside the program (a chart's files, a screenshot).
//
// A set's files share a base name, STEM, each followed by its own suffix
// (".tif", ".png", "-receiver.png"). Each is written whole under a hidden
// temporary name in the destination folder and put on the disk; only when
// all are whole do they go under their names, and a set that fails leaves
// nothing behind.
//
// Without `overwrite` nothing is ever replaced: when any name of the set is
// taken, by anything (a file, a symbolic link, a device), the whole set
// moves on to STEM-2, STEM-3 ... With `overwrite` each file replaces the
// regular file of its name whole, atomically; a name held by anything
// else (a symbolic link, which is never followed, a device, a FIFO, a
// socket, a folder, or a file that must never be an output, such as the
// recording being read) is refused and nothing is replaced.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

// Takes a file's bytes as they are made; returns 0, or an errno that ends
// the writing.
using FilePut = std::function<int(std::span<const std::uint8_t>)>;

struct SetFile {
    SetFile(std::string file_suffix, std::vector<std::uint8_t> file_bytes = {})
        : suffix(std::move(file_suffix)), bytes(std::move(file_bytes)) {}

    std::string suffix;
    std::vector<std::uint8_t> bytes;
    // Or, for a file too large to hold (a long chart), what writes it in
    // pieces through `put`: returns 0, or an errno with `error` saying why.
    std::function<int(const FilePut& put, std::string& error)> write;
};

// A file by what it is, not by its name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The file at `path` (a symbolic link followed), or nothing when there is none.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

struct SetPlacement {
    bool overwrite = false;
    std::vector<FileIdentity> never_replace;  // never written, whatever the name
};

// A set that could not be written, in one line naming the file.
class FileSetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PlacedSet {
    std::vector<std::filesystem::path> paths;  // in the order of the files
    int number = 1;                            // 1: STEM itself, N: STEM-N
};

// STEM for number 1, STEM-N for the others.
std::string numbered_stem(const std::string& stem, int number);

// `files` into `dir` under numbered_stem(stem, N) and their suffixes: N is
// `number`, or without overwrite the first number from it on at which no
// name of the set is taken. Throws FileSetError.
PlacedSet write_file_set(const std::filesystem::path& dir, const std::string& stem, int number,
                         std::span<const SetFile> files, const SetPlacement& placement);

// What keeps files with names of up to `longest_name` bytes from being
// made in `dir`, in one line: no such folder, not a folder, not writable,
// names too long. Empty when nothing does.
std::string output_folder_problem(const std::filesystem::path& dir, std::size_t longest_name);

// With overwrite: what keeps `path` from being replaced (a symbolic link,
// no regular file, a file never to be written), or empty.
std::string replace_problem(const std::filesystem::path& path, const SetPlacement& placement);

}  // namespace host
