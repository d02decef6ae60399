/*
 * Prunes a chart folder to an age and a size limit. keep_folder lists the sets, sums their bytes
 * and walks from oldest to newest, taking each set it passes to remove_set off the running total.
 */
#include "host/gallery/keep.h"

#include <fcntl.h>
#include <unistd.h>

#include "host/gallery/chart_sets.h"

namespace host {

namespace {

std::string days_text(std::chrono::hours age) {
    const auto days = age.count() / 24;
    return std::to_string(days) + (days == 1 ? " day" : " days");
}

// Each file by its name in the folder, never following a link.
void remove_set(const std::filesystem::path& dir, const ChartSet& set) {
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    for (const ChartSetFile& file : set.files) ::unlinkat(folder, file.name.c_str(), 0);
    ::close(folder);
}

}  // namespace

std::vector<RemovedChart> keep_folder(const std::filesystem::path& dir, const KeepPolicy& policy,
                                      std::chrono::system_clock::time_point now, const std::string& spared) {
    if (!policy.any()) return {};
    std::vector<ChartSet> sets = list_chart_sets(dir);  // newest first
    std::uint64_t total = 0;
    for (const ChartSet& set : sets) total += set.bytes;
    std::vector<RemovedChart> removed;
    for (auto set = sets.rbegin(); set != sets.rend(); ++set) {
        // The spared set still counts in the total, so others make room for it: with a limit of
        // 100, a spared 80 and older sets of 30 and 15, the 30 goes, leaving 95.
        if (set->stem == spared) continue;
        std::string why;
        // Age is tested first, so a set that breaks both limits is reported as too old.
        if (policy.age && now - set->modified > *policy.age) {
            why = "older than " + days_text(*policy.age);
        } else if (policy.bytes && total > *policy.bytes) {
            why = "the folder over " + std::to_string(*policy.bytes >> 20) + " MB";
        } else {
            continue;
        }
        remove_set(dir, *set);
        total -= set->bytes;
        removed.push_back({set->stem, set->bytes, why});
    }
    return removed;
}

}  // namespace host
