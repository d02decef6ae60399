// A small file system that fills up: a 64 KiB tmpfs mounted on a
// directory for as long as the object lives. Only root may mount; where
// the mount cannot be made, `reason` says why and the test skips.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace test_support {

class SmallDisk {
public:
    explicit SmallDisk(std::filesystem::path at) : at_(std::move(at)) {
        std::filesystem::create_directories(at_);
        if (::geteuid() != 0) {
            reason_ = "mounting a small tmpfs needs root";
        } else if (::mount("velmoranth-test", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           "size=64k") != 0) {
            reason_ = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& path() const { return at_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace test_support
