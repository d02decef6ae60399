#include "platform/pc/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc {

namespace {

using platform::dos::Result;

Result failure(std::uint16_t code) { return {true, code}; }

// Owns one host file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// A DOS name split into the directories on its way and the file at its
// end; `file` is empty when the name ends at a directory ("A\", "A\..").
struct DosName {
    std::vector<std::string> directories;
    std::string file;
};

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Applies one component to the directories walked so far: "." stays,
// ".." goes up but never above the root.
bool step(std::vector<std::string>& directories, std::string_view component) {
    if (component.empty() || component == ".") return true;
    if (component == "..") {
        if (!directories.empty()) directories.pop_back();
        return true;
    }
    return false;
}

// Nothing when the name is empty (after its drive letter).
std::optional<DosName> parse_dos_name(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':' && is_drive_letter(name[0])) name.remove_prefix(2);
    if (name.empty()) return std::nullopt;
    DosName parsed;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= name.size(); ++at) {
        if (at < name.size() && !is_separator(name[at])) continue;
        const std::string_view component = name.substr(start, at - start);
        start = at + 1;
        if (at == name.size()) {
            if (!step(parsed.directories, component)) parsed.file = component;
        } else if (!step(parsed.directories, component)) {
            parsed.directories.emplace_back(component);
        }
    }
    return parsed;
}

// DOS takes neither wildcards nor these characters in a name, nor a name
// or extension that ends in a space.
bool is_valid_component(std::string_view component) {
    for (const char c : component) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (std::string_view("*?<>|\":").find(c) != std::string_view::npos) return false;
    }
    const std::size_t dot = component.find('.');
    const std::string_view base = component.substr(0, dot);
    return !component.ends_with(' ') && !base.ends_with(' ');
}

bool is_valid_dos_name(const DosName& name) {
    for (const std::string& directory : name.directories) {
        if (!is_valid_component(directory)) return false;
    }
    return is_valid_component(name.file);
}

char fold_case(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_dos_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold_case(a[i]) != fold_case(b[i])) return false;
    }
    return true;
}

// DOS's character devices answer to these names in every directory and
// with any extension.
bool is_device_name(std::string_view file) {
    const std::string_view base = file.substr(0, file.find('.'));
    for (const std::string_view device : {"CON", "NUL", "PRN", "AUX", "CLOCK$", "COM1", "COM2",
                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3"}) {
        if (same_dos_name(base, device)) return true;
    }
    return false;
}

// The entry of the directory that a DOS name component stands for: the
// entry of that exact name, else the first (in byte order) that differs
// only in case.
std::optional<std::string> find_entry(int directory, const std::string& component) {
    struct stat status {};
    if (::fstatat(directory, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return component;
    }
    // A descriptor of its own, so that reading the entries moves no offset
    // of the caller's.
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return std::nullopt;
    DIR* const entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return std::nullopt;
    }
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view entry_name = entry->d_name;
        if (same_dos_name(entry_name, component) && (!found || entry_name < *found)) {
            found = std::string(entry_name);
        }
    }
    ::closedir(entries);
    return found;
}

std::uint16_t dos_error(int error, std::uint16_t not_found) {
    switch (error) {
    case ENOENT:
        return not_found;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return k_dos_disk_full;
    case EIO:
        return k_dos_write_fault;
    case ENOTDIR:
        return k_dos_path_not_found;
    case EMFILE:
    case ENFILE:
        return k_dos_too_many_open;
    default:
        return k_dos_access_denied;
    }
}

// DOS's read-only attribute: the owner may not write the file.
bool is_read_only(const struct stat& status) { return (status.st_mode & S_IWUSR) == 0; }

// Only plain files are DOS files; a directory, a link or a device under
// the name is refused, and so is a read-only file that is to be written.
std::optional<std::uint16_t> refuse_unless_plain_file(int directory, const std::string& entry,
                                                      bool for_writing) {
    struct stat status {};
    if (::fstatat(directory, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return dos_error(errno, k_dos_file_not_found);
    }
    if (!S_ISREG(status.st_mode)) return k_dos_access_denied;
    if (for_writing && is_read_only(status)) return k_dos_access_denied;
    return std::nullopt;
}

bool opens_for_writing(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

}  // namespace

DosFiles::~DosFiles() {
    for (OpenFile& file : files_) {
        if (!file.created && file.fd >= 0) ::close(file.fd);
        file = {};  // a created file's temporary goes with it
    }
}

void DosFiles::close_all() {
    for (OpenFile& file : files_) {
        if (file.fd >= 0) close_file(file);
    }
}

Result DosFiles::create(const char* name) { return open_path(name, Intent::create, O_RDWR); }

Result DosFiles::open(const char* name, std::uint8_t access) {
    switch (access & 0x07) {
    case 0:
        return open_path(name, Intent::open, O_RDONLY);
    case 1:
        return open_path(name, Intent::open, O_WRONLY);
    case 2:
        return open_path(name, Intent::open, O_RDWR);
    default:
        return failure(k_dos_invalid_access);
    }
}

Result DosFiles::open_path(const char* name, Intent intent, int flags) {
    const std::optional<DosName> parsed = parse_dos_name(name);
    if (!parsed) {
        return failure(intent == Intent::open ? k_dos_file_not_found : k_dos_path_not_found);
    }
    if (!is_valid_dos_name(*parsed)) return failure(k_dos_path_not_found);
    if (is_device_name(parsed->file)) return failure(k_dos_access_denied);

    std::size_t slot = 0;
    while (slot < files_.size() && files_[slot].fd >= 0) ++slot;
    if (slot == files_.size()) return failure(k_dos_too_many_open);

    const bool redirected =
        redirect_ && parsed->directories.empty() && same_dos_name(parsed->file, redirect_->name);
    const std::filesystem::path& start = redirected ? redirect_->folder : root_;
    Descriptor directory{::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.get() < 0) return failure(k_dos_path_not_found);
    for (const std::string& component : parsed->directories) {
        const std::optional<std::string> entry = find_entry(directory.get(), component);
        if (!entry) return failure(k_dos_path_not_found);
        struct stat status {};
        if (::fstatat(directory.get(), entry->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return failure(dos_error(errno, k_dos_path_not_found));
        }
        if (S_ISLNK(status.st_mode)) return failure(k_dos_access_denied);
        if (!S_ISDIR(status.st_mode)) return failure(k_dos_path_not_found);
        // O_NOFOLLOW as well, for a link put in its place since the look.
        Descriptor next{::openat(directory.get(), entry->c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (next.get() < 0) return failure(dos_error(errno, k_dos_path_not_found));
        directory = std::move(next);
    }
    if (parsed->file.empty()) return failure(k_dos_access_denied);  // a directory

    std::optional<std::string> entry = find_entry(directory.get(), parsed->file);
    if (!entry) {
        if (intent == Intent::open) return failure(k_dos_file_not_found);
        entry = parsed->file;
    }
    if (const auto refused = refuse_unless_plain_file(directory.get(), *entry,
                                                       opens_for_writing(flags))) {
        return failure(*refused);
    }
    const auto handle = static_cast<std::uint16_t>(k_dos_first_file_handle + slot);
    if (intent == Intent::create) {
        int error = 0;
        std::optional<AtomicFile> created = AtomicFile::create(directory.get(), *entry, error);
        if (!created) return failure(dos_error(error, k_dos_path_not_found));
        files_[slot].fd = created->fd();
        files_[slot].created = std::move(created);
        return {false, handle};
    }
    // O_NONBLOCK keeps a device or pipe put in place of the file since the
    // look from holding the open; the check after the open refuses it.
    Descriptor file{::openat(directory.get(), entry->c_str(),
                             flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666)};
    if (file.get() < 0) {
        return failure(dos_error(
            errno, intent == Intent::open ? k_dos_file_not_found : k_dos_path_not_found));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (opens_for_writing(flags) && is_read_only(status))) {
        return failure(k_dos_access_denied);
    }
    files_[slot].fd = file.release();
    return {false, handle};
}

DosFiles::OpenFile* DosFiles::file_of(std::uint16_t handle) {
    if (handle < k_dos_first_file_handle || handle >= k_dos_handles) return nullptr;
    OpenFile& file = files_[handle - k_dos_first_file_handle];
    return file.fd >= 0 ? &file : nullptr;
}

const DosFiles::OpenFile* DosFiles::file_of(std::uint16_t handle) const {
    return const_cast<DosFiles*>(this)->file_of(handle);
}

Result DosFiles::read(std::uint16_t handle, void* buffer, std::uint16_t count) {
    const OpenFile* const file = file_of(handle);
    if (file == nullptr) return failure(k_dos_invalid_handle);
    const int fd = file->fd;
    auto* const bytes = static_cast<std::uint8_t*>(buffer);
    std::uint16_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        // A failed read fails the call, whatever it had read before: the
        // bytes in the buffer are no file's content.
        if (got < 0) return failure(errno == EBADF ? k_dos_access_denied : k_dos_read_fault);
        if (got == 0) break;  // end of file
        done = static_cast<std::uint16_t>(done + got);
    }
    return {false, done};
}

Result DosFiles::write(std::uint16_t handle, const void* buffer, std::uint16_t count) {
    OpenFile* const file = file_of(handle);
    if (file == nullptr) return failure(k_dos_invalid_handle);
    const auto* const bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint16_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(file->fd, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put > 0) {
            done = static_cast<std::uint16_t>(done + put);
            continue;
        }
        const int error = put < 0 ? errno : ENOSPC;
        // A created file with a hole in it must never replace the old one.
        if (file->created && file->write_error == 0) {
            file->write_error = dos_error(error, k_dos_write_fault);
        }
        // A full disk is a short count, not an error, as DOS reports it.
        const bool disk_full = dos_error(error, 0) == k_dos_disk_full;
        if (done == 0 && !disk_full) return failure(k_dos_access_denied);
        break;
    }
    return {false, done};
}

Result DosFiles::seek(std::uint16_t handle, std::uint8_t origin, std::uint32_t position) {
    const OpenFile* const file = file_of(handle);
    if (file == nullptr) return failure(k_dos_invalid_handle);
    off_t offset = 0;
    int whence = SEEK_SET;
    switch (origin) {
    case 0:
        offset = static_cast<off_t>(position);
        break;
    case 1:
        offset = static_cast<std::int32_t>(position);
        whence = SEEK_CUR;
        break;
    case 2:
        offset = static_cast<std::int32_t>(position);
        whence = SEEK_END;
        break;
    default:
        return failure(k_dos_invalid_function);
    }
    const off_t now = ::lseek(file->fd, offset, whence);
    if (now < 0) return failure(k_dos_invalid_function);  // before the file's start
    return {false, static_cast<std::uint16_t>(now)};
}

Result DosFiles::close(std::uint16_t handle) {
    OpenFile* const file = file_of(handle);
    if (file == nullptr) return failure(k_dos_invalid_handle);
    return close_file(*file);
}

Result DosFiles::close_file(OpenFile& file) {
    OpenFile closing = std::move(file);
    file = {};
    if (!closing.created) {
        if (::close(closing.fd) != 0 && errno != EINTR) return failure(k_dos_access_denied);
        return {false, 0};
    }
    if (closing.write_error != 0) return failure(closing.write_error);  // discarded with it
    const int error = closing.created->commit();
    if (error != 0) return failure(dos_error(error, k_dos_write_fault));
    return {false, 0};
}

void DosFiles::redirect(std::string name, std::filesystem::path folder) {
    redirect_ = Redirect{std::move(name), std::move(folder)};
}

void DosFiles::end_redirect() { redirect_.reset(); }

bool DosFiles::is_file_handle(std::uint16_t handle) const { return file_of(handle) != nullptr; }

int DosFiles::open_count() const {
    int open = 0;
    for (const OpenFile& file : files_) open += file.fd >= 0 ? 1 : 0;
    return open;
}

}  // namespace pc
