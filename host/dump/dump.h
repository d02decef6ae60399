// The dump: the machine's state written as files into one directory.
//
//   state.bin     the program's ProgramState record, packed (50 bytes)
//   picture.bin   the program's PictureBuffer record, packed (64,522 bytes)
//   vram.bin      graphics planes 0, 1, 2, 3, 65,536 bytes each
//   text.bin      text memory B800:0000, 25 rows of 80 cells (4,000 bytes)
//   machine.json  the devices
//   screen.png    what the monitor shows
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/pc/machine.h"

namespace host {

// Why the dump was written: a dump line of a running script, the program's
// exit (with its exit code), or the script's end.
struct DumpMoment {
    enum class Ended { running, exit, script };
    Ended ended = Ended::running;
    std::optional<std::uint8_t> exit_code;
};

// The directory could not be made or a file in it not written.
class DumpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates `dir` if missing and makes sure that a dump can be written into
// it; empty when it can, else why not, in one line.
std::string dump_dir_problem(const std::filesystem::path& dir);

// Creates `dir` if missing; throws DumpError. Each file is replaced whole,
// a symbolic link in its place included, never followed; if any cannot be
// written, none is replaced.
void write_dump(const std::filesystem::path& dir, const pc::Machine& machine,
                const DumpMoment& moment);

}  // namespace host
