/*
 * Builds a file under a temporary name and then renames it over its target, reporting failures as
 * errno values. The order is create(), write(), finish(), rename_into_place(), the last two joined
 * in commit(). Two members record what is left to clean up: an open descriptor and a non-empty
 * temporary name. discard() acts on both, and since the failing steps, move assignment and the
 * destructor call it, it may run more than once.
 */
#include "platform/pc/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace pc {

namespace {

constexpr int k_name_tries = 64;

// A hidden name that no other writer picks: the O_EXCL create refuses one
// already taken, and the next try draws again.
std::string temporary_name() {
    static constexpr char k_letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::array<std::uint8_t, 10> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
        random.fill(0);  // the O_EXCL create and the next try still keep names apart
    }
    std::string name = ".velmoranth-";
    // The array's size counts its closing zero, hence the minus one: 36 letters and digits, so
    // byte 37 picks index 1, "b".
    for (const std::uint8_t byte : random) name.push_back(k_letters[byte % (sizeof k_letters - 1)]);
    return name;
}

}  // namespace

AtomicFile::AtomicFile(int directory, int fd, std::string name, std::string temporary)
    : directory_(directory), fd_(fd), name_(std::move(name)), temporary_(std::move(temporary)) {}

std::optional<AtomicFile> AtomicFile::create(int directory, std::string name, int& error) {
    // The object needs its own descriptor because the rename and the removal are relative to it
    // and may come after the caller has closed the original.
    const int own_directory = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (own_directory < 0) {
        error = errno;
        return std::nullopt;
    }
    for (int attempt = 0; attempt < k_name_tries; ++attempt) {
        std::string temporary = temporary_name();
        const int fd = ::openat(own_directory, temporary.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return AtomicFile(own_directory, fd, std::move(name), std::move(temporary));
        // Only a name collision is worth another draw; other errors would come back each time.
        // When the tries run out, errno still holds EEXIST.
        if (errno != EEXIST) break;
    }
    // Saved before the close, which may change errno.
    error = errno;
    ::close(own_directory);
    return std::nullopt;
}

std::optional<AtomicFile> AtomicFile::create(const std::filesystem::path& target, int& error) {
    // A bare file name has an empty parent path, which cannot be opened, so the current directory
    // stands in.
    const std::filesystem::path parent =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const int directory = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        error = errno;
        return std::nullopt;
    }
    std::optional<AtomicFile> file = create(directory, target.filename().string(), error);
    ::close(directory);
    return file;
}

// The source is left with no descriptors and an empty temporary name, so its destructor neither
// closes nor removes what now belongs to this object.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : directory_(std::exchange(other.directory_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, {})) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        // The old temporary must be removed while its directory is still open, since the removal
        // is relative to that descriptor.
        discard();
        if (directory_ >= 0) ::close(directory_);
        directory_ = std::exchange(other.directory_, -1);
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        temporary_ = std::exchange(other.temporary_, {});
    }
    return *this;
}

AtomicFile::~AtomicFile() {
    discard();
    if (directory_ >= 0) ::close(directory_);
}

int AtomicFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return ENOSPC;
        // A write may take only part of the data: if 4096 of 10000 bytes go out, the next round
        // starts with the remaining 5904.
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return 0;
}

int AtomicFile::finish() {
    // A file system that allocates late reports a full disk here, not at
    // the write.
    int error = ::fsync(fd_) != 0 ? errno : 0;
    // The member becomes -1 before the close is judged, so discard() cannot close the same number
    // twice. An earlier sync error is kept over one from the close.
    if (::close(std::exchange(fd_, -1)) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) discard();
    return error;
}

int AtomicFile::rename_into_place() {
    if (::renameat(directory_, temporary_.c_str(), directory_, name_.c_str()) != 0) {
        const int error = errno;
        discard();
        return error;
    }
    // The name now belongs to no temporary, and clearing it keeps the destructor from trying to
    // remove it.
    temporary_.clear();
    return 0;
}

int AtomicFile::commit() {
    const int error = finish();
    return error != 0 ? error : rename_into_place();
}

void AtomicFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporary_.empty()) ::unlinkat(directory_, temporary_.c_str(), 0);
    temporary_.clear();
}

int write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    int error = 0;
    std::optional<AtomicFile> file = AtomicFile::create(path, error);
    if (!file) return error;
    error = file->write(bytes);
    // After a failed write the return destroys the object without a commit, which removes the
    // temporary.
    return error != 0 ? error : file->commit();
}

}  // namespace pc
