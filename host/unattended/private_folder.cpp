/*
 * Makes a run's folder under the temporary directory, marks it with the process that owns it, and
 * deletes it at the end. The constructor checks the directory, sweeps leftovers, creates the
 * folder and then writes its marker. The sweep narrows by name, then by owner and marker, and
 * deletes only when the recorded process proves to be gone. State passes between runs solely
 * through the marker file, so its writer and its reader must agree on the text.
 */
#include "host/unattended/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "host/cli/in_quotes.h"
#include "host/cli/options.h"

namespace host {

namespace {

constexpr std::string_view k_prefix = "velmoranth-decode-";
constexpr const char* k_marker = ".velmoranth-run";
constexpr std::size_t k_marker_limit = 256;

std::string first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string boot_id() { return first_line("/proc/sys/kernel/random/boot_id"); }

// When the process started, in clock ticks since the boot: field 22 of its
// stat, after the name in parentheses (which may hold anything). Empty when
// there is no such process.
std::string start_time(pid_t pid) {
    const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return "";
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    // The text after the parenthesis starts at field 3, so twenty reads, 3 to 22, leave the start
    // time in `field`.
    for (int number = 3; number <= 22 && fields >> field; ++number) {
    }
    return field;
}

struct Owner {
    pid_t pid = 0;
    std::string started;
    std::string boot;
};

// Both writes the marker and checks one that was read, so a changed format makes folders marked in
// the old one unrecognised, and they stay. The text must fit in k_marker_limit bytes.
std::string marker_text(const Owner& owner) {
    return "velmoranth private folder\npid " + std::to_string(owner.pid) + "\nstarted " +
           owner.started + "\nboot " + owner.boot + "\n";
}

// The marker of the folder open as `folder`, when it is one of ours: a
// regular file of this user's, as this program writes it.
std::optional<Owner> marker_of(int folder) {
    const int fd = ::openat(folder, k_marker, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    char text[k_marker_limit + 1];
    ssize_t got = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
        got = ::read(fd, text, k_marker_limit);
    }
    ::close(fd);
    if (got <= 0) return std::nullopt;
    std::istringstream in(std::string(text, static_cast<std::size_t>(got)));
    std::string title;
    std::string word;
    Owner owner;
    std::getline(in, title);
    if (title != "velmoranth private folder") return std::nullopt;
    if (!(in >> word >> owner.pid) || word != "pid") return std::nullopt;
    if (!(in >> word >> owner.started) || word != "started") return std::nullopt;
    if (!(in >> word >> owner.boot) || word != "boot") return std::nullopt;
    // Building the text again from the parsed values and comparing it whole rejects what the
    // stream extraction lets through, such as extra spaces, trailing text or a marker cut off at
    // the limit.
    const std::string expected = marker_text(owner);
    if (std::string(text, static_cast<std::size_t>(got)) != expected) return std::nullopt;
    return owner;
}

// Gone: another boot, no such process, or another process of that number.
bool gone(const Owner& owner) {
    // The pid alone is not enough, since numbers are reused: if 4242 was recorded with start 1000
    // and now shows 9000, the owner is gone. A missing process gives an empty start time, which
    // never equals a parsed one.
    return owner.boot != boot_id() || start_time(owner.pid) != owner.started;
}

// Any doubt counts as not abandoned: a folder that can't be opened, belongs to another user or has
// no valid marker yet, as between mkdtemp and write_marker, is kept.
bool abandoned(const std::filesystem::path& folder_path) {
    const int folder = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    struct stat status {};
    std::optional<Owner> owner;
    if (::fstat(folder, &status) == 0 && status.st_uid == ::geteuid()) owner = marker_of(folder);
    ::close(folder);
    return owner && gone(*owner);
}

std::filesystem::path temporary_directory() {
    const char* given = std::getenv("TMPDIR");
    return given != nullptr && *given != '\0' ? given : "/tmp";
}

[[noreturn]] void cannot_make(const std::filesystem::path& temporary, int error) {
    const char* given = std::getenv("TMPDIR");
    const std::string where = given != nullptr && *given != '\0'
                                  ? "TMPDIR " + in_quotes(temporary.string())
                                  : in_quotes(temporary.string());
    throw UsageError("cannot make the run's temporary folder in " + where + ": " +
                     std::strerror(error));
}

bool write_marker(const std::filesystem::path& folder) {
    const int fd = ::open((folder / k_marker).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string text = marker_text({::getpid(), start_time(::getpid()), boot_id()});
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The close stands first so that it runs even after a failed write.
    return ::close(fd) == 0 && written;
}

}  // namespace

int remove_abandoned_private_folders(const std::filesystem::path& temporary) {
    int removed = 0;
    std::error_code error;
    // With `error` passed, a directory that can't be opened gives an empty loop and a count of 0
    // instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(temporary, error)) {
        const std::string name = entry.path().filename().string();
        // The prefix has 18 characters and mkdtemp fills in 6, so only names of 24 characters go
        // on to the marker check.
        if (!name.starts_with(k_prefix) || name.size() != k_prefix.size() + 6) continue;
        if (!abandoned(entry.path())) continue;
        std::error_code ignored;
        if (std::filesystem::remove_all(entry.path(), ignored) > 0) ++removed;
    }
    return removed;
}

PrivateFolder::PrivateFolder() {
    const std::filesystem::path temporary = temporary_directory();
    struct stat status {};
    if (::stat(temporary.c_str(), &status) != 0) cannot_make(temporary, errno);
    // stat succeeded here and set no errno, hence the explicit ENOTDIR.
    if (!S_ISDIR(status.st_mode)) cannot_make(temporary, ENOTDIR);
    remove_abandoned_private_folders(temporary);
    // mkdtemp replaces the six X's in place, so it needs a writable string, which afterwards holds
    // the real path.
    std::string pattern = (temporary / (std::string(k_prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) cannot_make(temporary, errno);
    path_ = pattern;
    if (!write_marker(path_)) {
        // Saved first because remove_all may overwrite errno. The folder is removed here since the
        // destructor doesn't run when the constructor throws.
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        cannot_make(temporary, error);
    }
}

PrivateFolder::~PrivateFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace host
