/*
 * Finds chart files by name and groups them into sets by stem. list_chart_sets walks the folder
 * once and passes each name to chart_stem_of, which strips a known suffix and has receivers_stem
 * check what is left. A regular file that passes adds its size and time to its set in a map, and
 * the sets are then moved out and sorted.
 */
#include "host/gallery/chart_sets.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>

namespace host {

namespace {

// Longest first: "-receiver.png" before ".png".
constexpr std::array<std::string_view, 4> k_suffixes{"-receiver.png", "-thumb.png", ".png", ".tif"};

bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool name_part(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// A -N taken off where a name was taken.
std::string_view without_number(std::string_view stem) {
    // Only a dash past index 15 can start a number, as the one at index 8 parts date from time.
    // "20240105-123456Z-2" has its last dash at 16 and loses "-2"; "20240105-123456Z" stays whole.
    const auto dash = stem.rfind('-');
    if (dash != std::string_view::npos && dash > 15 && digits(stem.substr(dash + 1))) return stem.substr(0, dash);
    return stem;
}

// YYYYMMDD-HHMMSSZ, or YYYYMMDD-HHMMZ_CALL_CONTENTS.
bool receivers_stem(std::string_view stem) {
    if (stem.size() < 14 || !digits(stem.substr(0, 8)) || stem[8] != '-') return false;
    const std::string_view plain = without_number(stem);
    if (plain.size() == 16 && digits(plain.substr(9, 6)) && plain[15] == 'Z') return true;
    // This form is checked on the whole stem, since name_part accepts dashes and digits and so
    // takes a trailing "-2" as part of the last field. The shortest rest, "A_B", starts at 15,
    // hence 18. A second underscore fails, because name_part refuses it.
    if (!digits(stem.substr(9, 4)) || stem[13] != 'Z' || stem.size() < 18 || stem[14] != '_') return false;
    const std::string_view rest = stem.substr(15);
    const auto between = rest.find('_');
    return between != std::string_view::npos && name_part(rest.substr(0, between)) &&
           name_part(rest.substr(between + 1));
}

std::chrono::system_clock::time_point modified_time(const struct stat& status) {
    return std::chrono::system_clock::time_point{std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds{status.st_mtim.tv_sec} + std::chrono::nanoseconds{status.st_mtim.tv_nsec})};
}

}  // namespace

const ChartSetFile* ChartSet::file(std::string_view suffix) const {
    for (const ChartSetFile& entry : files) {
        // The length must match too: "-thumb.png" also ends in ".png", but is longer than the stem
        // plus ".png".
        if (entry.name.size() == stem.size() + suffix.size() && entry.name.ends_with(suffix)) return &entry;
    }
    return nullptr;
}

std::optional<std::string> chart_stem_of(std::string_view file_name) {
    for (const std::string_view suffix : k_suffixes) {
        if (file_name.size() > suffix.size() && file_name.ends_with(suffix)) {
            const std::string_view stem = file_name.substr(0, file_name.size() - suffix.size());
            if (receivers_stem(stem)) return std::string(stem);
            // The first suffix that fits decides. Going on to ".png" would turn
            // "20240105-1234Z_A_B-thumb.png" into the stem "20240105-1234Z_A_B-thumb", which
            // receivers_stem accepts, and split the set.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::vector<ChartSet> list_chart_sets(const std::filesystem::path& dir) {
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return {};
    DIR* listing = ::fdopendir(folder);
    // Until fdopendir succeeds the descriptor is still ours to close; afterwards closedir closes
    // it, and fstatat may use it until then.
    if (listing == nullptr) {
        ::close(folder);
        return {};
    }
    std::map<std::string, ChartSet> sets;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        const auto stem = chart_stem_of(name);
        if (!stem) continue;
        struct stat status {};
        // Without following a link: a link planted under a chart's name is no chart.
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
        ChartSet& set = sets[*stem];
        set.stem = *stem;
        set.files.push_back({std::string(name), static_cast<std::uint64_t>(status.st_size), modified_time(status)});
        set.bytes += static_cast<std::uint64_t>(status.st_size);
        set.modified = std::max(set.modified, set.files.back().modified);
    }
    ::closedir(listing);
    std::vector<ChartSet> found;
    for (auto& [stem, set] : sets) {
        std::sort(set.files.begin(), set.files.end(),
                  [](const ChartSetFile& a, const ChartSetFile& b) { return a.name < b.name; });
        found.push_back(std::move(set));
    }
    // Equal times fall back to the later stem first, so the order is fixed. keep_folder relies on
    // newest first when it walks the list backwards.
    std::sort(found.begin(), found.end(), [](const ChartSet& a, const ChartSet& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.stem > b.stem;
    });
    return found;
}

}  // namespace host
