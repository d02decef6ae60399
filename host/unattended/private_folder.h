// The private folder of an unattended run, in the temporary directory
// ($TMPDIR, else /tmp): the emulated DOS's current directory, where the
// program saves each chart before the host takes it. Nothing of the user's
// is ever written through it, and it goes with the run: removed with what
// is in it whichever way the run ends, short of SIGKILL; a folder that a
// killed run left is removed by the next run, which knows its own by the
// marker inside (the process that made it, when it started, the boot).
#pragma once

#include <filesystem>

namespace host {

class PrivateFolder {
public:
    // Removes the folders that runs no longer alive left, then makes this
    // run's. Throws UsageError (one line) when the temporary directory is
    // missing or unusable.
    PrivateFolder();
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The folders named like a private folder in `temporary`, whose marker
// names a process that is gone, removed: how many.
int remove_abandoned_private_folders(const std::filesystem::path& temporary);

}  // namespace host
