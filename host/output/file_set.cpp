/*
 * Writes a group of files that share a stem and a number, each first as a finished temporary in
 * the target folder and then moved to its name. Where nothing may be replaced, the group goes in
 * whole under the first number free for all its files, or is taken back. Where overwriting is
 * allowed, each name is checked before the first rename. Files are placed relative to one open
 * folder descriptor, so the folder stays the same even if its path changes meanwhile. The
 * functions that return a problem as text, empty for none, let a caller ask before there is
 * anything to write.
 */
#include "host/output/file_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/cli/in_quotes.h"
#include "platform/pc/atomic_file.h"

namespace host {

namespace {

// How far a set moves on before the folder is taken to be full of them.
constexpr int k_numbers_tried = 10'000;

// A bare file name has an empty parent path, which open and stat would refuse; it means the
// current folder.
std::string folder_of(const std::filesystem::path& dir) { return dir.empty() ? "." : dir.string(); }

std::string cannot_write(const std::filesystem::path& path, int error) {
    return "cannot write " + in_quotes(path.string()) + ": " + std::strerror(error);
}

// Owns the folder's descriptor; copying is ruled out because two owners would close it twice.
class Folder {
public:
    // A failed open leaves -1 here and the reason in errno, which callers must read before another
    // call changes it.
    explicit Folder(const std::filesystem::path& dir)
        : fd_(::open(folder_of(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Whether anything stands under `name`; an error other than "nothing"
// counts as taken.
bool name_taken(int folder, const std::string& name) {
    struct stat status {};
    // The link itself is looked at, not its target, so a dangling symbolic link counts as taken
    // too.
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Returns an empty text when `name` may be replaced, which includes a name that does not exist.
// `shown` is the path as messages give it, while the lookup goes by `name` within `folder`.
std::string replace_problem_at(int folder, const std::string& name, const std::string& shown,
                               const SetPlacement& placement) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? "" : cannot_write(shown, errno);
    }
    const std::string quoted = in_quotes(shown);
    if (S_ISLNK(status.st_mode)) return quoted + " is a symbolic link: it is not replaced";
    if (!S_ISREG(status.st_mode)) return quoted + " is not a regular file: it is not replaced";
    // Compared by device and inode, so the recording is recognised under another hard link or
    // another spelling of its path.
    for (const FileIdentity& kept : placement.never_replace) {
        if (kept == FileIdentity{status.st_dev, status.st_ino}) {
            return quoted + " is the recording being read: it is not replaced";
        }
    }
    return "";
}

// Each file's bytes in a finished temporary in `folder`, named for `names`.
std::vector<pc::AtomicFile> write_temporaries(int folder, const std::filesystem::path& dir,
                                              std::span<const SetFile> files,
                                              const std::vector<std::string>& names) {
    std::vector<pc::AtomicFile> written;
    for (std::size_t i = 0; i < files.size(); ++i) {
        int error = 0;
        std::optional<pc::AtomicFile> file = pc::AtomicFile::create(folder, names[i], error);
        std::string why;
        // A file's content comes either from its `write` callback, which is handed a sink into the
        // temporary, or from `bytes`. A failed create skips both and the finish, and must have set
        // `error`, since *file is used further down whenever `error` is 0.
        if (file && files[i].write) {
            error = files[i].write([&file](std::span<const std::uint8_t> bytes) { return file->write(bytes); },
                                   why);
        } else if (file) {
            error = file->write(files[i].bytes);
        }
        if (file && error == 0) error = file->finish();
        if (error != 0) {
            // A failure of the writer's own, not of the disk, says what it was.
            const std::string message = cannot_write(dir / names[i], error);
            throw FileSetError(why.empty() || why == std::strerror(error) ? message : message + " (" + why + ")");
        }
        written.push_back(std::move(*file));
    }
    return written;
}

// names[i] belongs to files[i], and the code that writes and places them relies on that. Stem
// "chart", number 2 and suffixes ".png" and ".json" give chart-2.png and chart-2.json.
std::vector<std::string> names_of(const std::string& stem, int number,
                                  std::span<const SetFile> files) {
    std::vector<std::string> names;
    for (const SetFile& file : files) names.push_back(numbered_stem(stem, number) + file.suffix);
    return names;
}

// The temporaries under `names`, none replacing anything: true when all
// went in; false, with none in, when a name was taken meanwhile.
bool place_new(int folder, const std::filesystem::path& dir, std::vector<pc::AtomicFile>& files,
               const std::vector<std::string>& names) {
    // A hard link never replaces a name and keeps the temporary for another
    // try; a file system without them (FAT) renames, refusing a taken name.
    std::vector<bool> renamed;
    // The size of `renamed` is both the number of files placed so far and the index of the next
    // one; each entry tells whether that file was renamed or linked, which the undoing needs.
    int error = 0;
    while (renamed.size() < files.size()) {
        const char* temporary = files[renamed.size()].temporary().c_str();
        const char* name = names[renamed.size()].c_str();
        if (::linkat(folder, temporary, folder, name, 0) == 0) {
            renamed.push_back(false);
            continue;
        }
        error = errno;
        // These three errors mean that a link cannot be made here, so a rename is tried; any
        // other, a taken name (EEXIST) among them, ends the loop.
        if (error != EPERM && error != EOPNOTSUPP && error != EMLINK) break;
        if (::renameat2(folder, temporary, folder, name, RENAME_NOREPLACE) != 0) {
            error = errno;
            break;
        }
        renamed.push_back(true);
    }
    if (renamed.size() == files.size()) return true;
    // Takes back what went in before the failure. A renamed file has lost its temporary name and
    // is moved back to it, so that the next number can use it; a linked one still has its
    // temporary, so removing the new name is enough.
    for (std::size_t i = 0; i < renamed.size(); ++i) {
        if (renamed[i]) {
            ::renameat2(folder, names[i].c_str(), folder, files[i].temporary().c_str(), RENAME_NOREPLACE);
        } else {
            ::unlinkat(folder, names[i].c_str(), 0);
        }
    }
    // Either call reports a taken name as EEXIST, and the caller then tries the next number. For
    // other errors renamed.size() is the index of the file that failed.
    if (error == EEXIST) return false;
    throw FileSetError(cannot_write(dir / names[renamed.size()], error));
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    struct stat status {};
    // stat follows symbolic links, so a recording opened through a link is known by the file it
    // leads to.
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

std::string numbered_stem(const std::string& stem, int number) {
    // The first of a series carries no number: "chart", then "chart-2", "chart-3".
    return number <= 1 ? stem : stem + "-" + std::to_string(number);
}

PlacedSet write_file_set(const std::filesystem::path& dir, const std::string& stem, int number,
                         std::span<const SetFile> files, const SetPlacement& placement) {
    const Folder folder(dir);
    if (folder.fd() < 0) {
        throw FileSetError("cannot write into " + in_quotes(folder_of(dir)) + ": " +
                           std::strerror(errno));
    }
    std::vector<std::string> names = names_of(stem, number, files);
    // All content is written before a final name is touched, so a full disk or a failing writer
    // leaves the existing files as they were. The temporaries keep the names made for the first
    // number even if the set ends up under a later one.
    std::vector<pc::AtomicFile> written = write_temporaries(folder.fd(), dir, files, names);
    PlacedSet placed;
    if (placement.overwrite) {
        // All names are checked before any is replaced, so a refusal for the last file does not
        // come after the first has been overwritten.
        for (const std::string& name : names) {
            const std::string problem = replace_problem_at(folder.fd(), name, (dir / name).string(), placement);
            if (!problem.empty()) throw FileSetError(problem);
        }
        for (std::size_t i = 0; i < written.size(); ++i) {
            if (const int error = written[i].rename_into_place(); error != 0) {
                throw FileSetError(cannot_write(dir / names[i], error));
            }
        }
        placed.number = number;
    } else {
        // The whole set moves on together: if only chart.json exists, chart.png is not used either
        // and both files become chart-2. The names are made anew at each step, so `names` and
        // `number` agree when the loop ends.
        for (int tries = 0;; ++tries, ++number, names = names_of(stem, number, files)) {
            if (tries == k_numbers_tried) {
                throw FileSetError("no free name for " + in_quotes((dir / names.front()).string()) +
                                   " up to -" + std::to_string(number));
            }
            bool taken = false;
            for (const std::string& name : names) taken = taken || name_taken(folder.fd(), name);
            // The lookup passes over numbers plainly in use; place_new settles it, since another
            // process may take a name between the two.
            if (!taken && place_new(folder.fd(), dir, written, names)) break;
        }
        placed.number = number;
    }
    // The names on the disk too, as the files are.
    ::fsync(folder.fd());
    for (const std::string& name : names) placed.paths.push_back(dir / name);
    return placed;
}

std::string output_folder_problem(const std::filesystem::path& dir, std::size_t longest_name) {
    const std::string shown = in_quotes(folder_of(dir));
    struct stat status {};
    if (::stat(folder_of(dir).c_str(), &status) != 0) {
        if (errno == ENOENT) return "no such folder " + shown;
        if (errno == ENOTDIR) return shown + " is not a folder";
        return shown + ": " + std::strerror(errno);
    }
    // stat has followed any symbolic link, so a link to a folder is accepted.
    if (!S_ISDIR(status.st_mode)) return shown + " is not a folder";
    const Folder folder(dir);
    if (folder.fd() < 0) return "cannot write into " + shown + ": " + std::strerror(errno);
    // A file made and removed says what permissions, a read-only mount and
    // the user's privileges allow.
    int error = 0;
    std::optional<pc::AtomicFile> probe = pc::AtomicFile::create(folder.fd(), "probe", error);
    if (!probe) return "cannot write into " + shown + ": " + std::strerror(error);
    probe->discard();
    const long name_max = ::fpathconf(folder.fd(), _PC_NAME_MAX);
    // fpathconf gives -1 when there is no limit or it cannot tell, and the check is then left out.
    // Lengths are in bytes, so a letter outside ASCII counts for more than one in UTF-8.
    if (name_max > 0 && longest_name > static_cast<std::size_t>(name_max)) {
        return "names in " + shown + " have at most " + std::to_string(name_max) +
               " bytes, and these would have " + std::to_string(longest_name);
    }
    return "";
}

// The same check as write_file_set makes when overwriting, for a single path. The answer holds
// only for the moment, which is why the check is made again at the time of writing.
std::string replace_problem(const std::filesystem::path& path, const SetPlacement& placement) {
    const std::filesystem::path dir = path.parent_path();
    const Folder folder(dir);
    if (folder.fd() < 0) return "cannot write into " + in_quotes(folder_of(dir)) + ": " + std::strerror(errno);
    return replace_problem_at(folder.fd(), path.filename().string(), path.string(), placement);
}

}  // namespace host
