// --keep DAYS, --keep-size MB: the autosave folder kept for a station
// that runs for months. The oldest charts (by their files' time) are
// removed first, each with all of its files, until every chart left is
// young enough and all together fit; the chart just saved is never
// removed, nor anything in the folder that is not one of the receiver's
// charts (see chart_sets.h). A chart still in reception is not in the
// folder: its files appear there whole, together, when it is saved.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct KeepPolicy {
    std::optional<std::chrono::hours> age;   // --keep DAYS
    std::optional<std::uint64_t> bytes;      // --keep-size MB
    bool any() const { return age || bytes; }
};

struct RemovedChart {
    std::string stem;
    std::uint64_t bytes = 0;
    std::string why;  // "older than 30 days", "over 500 MB"
};

// Removes what the policy does not keep, as of `now`; `spared` (a stem)
// stays whatever its age and size. Returns what was removed, oldest first.
std::vector<RemovedChart> keep_folder(const std::filesystem::path& dir, const KeepPolicy& policy,
                                      std::chrono::system_clock::time_point now, const std::string& spared);

}  // namespace host
