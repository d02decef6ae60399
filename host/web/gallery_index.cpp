/*
 * Builds the gallery's JSON, its HTML page and the table of servable files from one listing of the
 * folder, and hands them out under a lock. refresh does the work and has to be called again when
 * the folder changes; the readers return what it last stored. Both texts are immutable shared
 * strings replaced whole, so a request goes on reading its old copy while a refresh puts a new one
 * in place. PNG texts are cached by stem and modification time, which spares unchanged charts a
 * second read.
 */
#include "host/web/gallery_index.h"

#include <nlohmann/json.hpp>

#include "host/gallery/png_text.h"
#include "host/schedule/utc_time.h"
#include "host/web/pages.h"

namespace host {

namespace {

// The match is case-sensitive, and any name not ending in .tif counts as PNG. String literals last
// as long as the program, so ServedFile can hold the bare pointer.
const char* content_type(const std::string& name) { return name.ends_with(".tif") ? "image/tiff" : "image/png"; }

// "png", "tif", "receiver", "thumb": what each file of a set is.
std::string role(const std::string& stem, const std::string& name) {
    // The name must begin with the stem: "a-receiver.png" with stem "a" leaves "-receiver.png". A
    // stem longer than the name would make substr throw.
    const std::string suffix = name.substr(stem.size());
    if (suffix == ".png") return "png";
    if (suffix == ".tif") return "tif";
    if (suffix == "-receiver.png") return "receiver";
    // Every other suffix lands here, so a new kind of file in a set needs its own test above.
    return "thumb";
}

}  // namespace

// A chart's card: its thumbnail (or the chart itself, where it has none)
// linking to the chart, its name, when it was saved and its facts.
std::string card(const ChartSet& set, const std::vector<std::pair<std::string, std::string>>& facts) {
    const ChartSetFile* full = set.file(".png");
    // The receiver's image stands in as the link's target when there is no chart PNG. With
    // neither, the card is still made, but without a link.
    if (full == nullptr) full = set.file("-receiver.png");
    const ChartSetFile* shown = set.file(k_thumbnail_suffix);
    if (shown == nullptr) shown = full;
    // The card is joined as raw markup, so names, stems and facts each pass through html_text on
    // the way in.
    std::string html = "<article class=\"card\">";
    if (full != nullptr) html += "<a href=\"/charts/" + html_text(full->name) + "\">";
    if (shown != nullptr) {
        html += "<img src=\"/charts/" + html_text(shown->name) + "\" alt=\"" + html_text(set.stem) + "\" loading=\"lazy\">";
    }
    if (full != nullptr) html += "</a>";
    html += "<h3>" + html_text(set.stem) + "</h3><dl><dt>saved</dt><dd>" +
            html_text(iso_utc(std::chrono::floor<std::chrono::seconds>(set.modified))) + "</dd>";
    for (const auto& [key, value] : facts) html += "<dt>" + html_text(key) + "</dt><dd>" + html_text(value) + "</dd>";
    return html + "</dl></article>\n";
}

// The placeholders keep json_ and page_ from being null even without a folder, when refresh
// returns at once.
GalleryIndex::GalleryIndex(std::optional<std::filesystem::path> dir)
    : dir_(std::move(dir)),
      json_(std::make_shared<const std::string>("[]")),
      page_(std::make_shared<const std::string>(gallery_page("no charts", ""))) {
    refresh();
}

void GalleryIndex::refresh() {
    if (!dir_) return;
    // Listed before the lock is taken, so requests are not held up by the directory scan.
    const std::vector<ChartSet> sets = list_chart_sets(*dir_);
    std::map<std::string, ServedFile> files;
    nlohmann::json charts = nlohmann::json::array();
    std::string cards;
    const std::lock_guard lock(mutex_);
    // Filled only with charts still in the folder and swapped in at the end, so entries of removed
    // charts leave the cache.
    std::map<std::string, Facts> facts;
    for (const ChartSet& set : sets) {
        nlohmann::json chart{{"name", set.stem},
                             {"time", iso_utc(std::chrono::floor<std::chrono::seconds>(set.modified))},
                             {"bytes", set.bytes}};
        nlohmann::json urls = nlohmann::json::object();
        for (const ChartSetFile& file : set.files) {
            const std::string url = "/charts/" + file.name;
            // The key is the full URL path with the name as it stands, which file() compares as an
            // exact string.
            files[url] = {file.name, content_type(file.name)};
            urls[role(set.stem, file.name)] = url;
        }
        chart["files"] = urls;
        if (const ChartSetFile* png = set.file(".png")) {
            auto known = facts_.find(set.stem);
            // Any difference in time, even to an older one, causes a new read, so a file put back
            // from a copy is noticed too.
            if (known == facts_.end() || known->second.modified != png->modified) {
                known = facts_.insert_or_assign(set.stem, Facts{png->modified, read_png_text(*dir_ / png->name)}).first;
            }
            facts[set.stem] = known->second;
            nlohmann::json texts = nlohmann::json::object();
            for (const auto& [key, value] : known->second.texts) texts[key] = value;
            chart["facts"] = std::move(texts);
            cards += card(set, known->second.texts);
        } else {
            cards += card(set, {});
        }
        charts.push_back(std::move(chart));
    }
    files_ = std::move(files);
    facts_ = std::move(facts);
    // The replace handler turns invalid UTF-8 in names or PNG text into the replacement character;
    // the default one would throw and end the refresh here.
    json_ = std::make_shared<const std::string>(charts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const std::string count = std::to_string(sets.size()) + (sets.size() == 1 ? " chart" : " charts");
    page_ = std::make_shared<const std::string>(gallery_page(count, cards));
}

std::shared_ptr<const std::string> GalleryIndex::charts_json() const {
    const std::lock_guard lock(mutex_);
    return json_;
}

std::shared_ptr<const std::string> GalleryIndex::page() const {
    const std::lock_guard lock(mutex_);
    return page_;
}

std::optional<ServedFile> GalleryIndex::file(const std::string& url_path) const {
    const std::lock_guard lock(mutex_);
    const auto found = files_.find(url_path);
    if (found == files_.end()) return std::nullopt;
    return found->second;
}

}  // namespace host
