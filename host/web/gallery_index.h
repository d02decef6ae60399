// The web page's view of the autosave folder: the charts the receiver
// wrote, newest first, with their facts, as JSON made once each time the
// folder changes; and the allow-list of the files that may be served,
// by their names alone. A request's path is only ever looked up in it,
// never joined onto the folder.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/gallery/chart_sets.h"

namespace host {

struct ServedFile {
    std::string name;          // in the folder
    const char* content_type;  // "image/png", "image/tiff"
};

class GalleryIndex {
public:
    // No folder: an empty gallery.
    explicit GalleryIndex(std::optional<std::filesystem::path> dir);

    // Looks at the folder again.
    void refresh();
    // /api/charts.
    std::shared_ptr<const std::string> charts_json() const;
    // /gallery: the charts as cards, made by the server (no script needed).
    std::shared_ptr<const std::string> page() const;
    // The file that `url_path` ("/charts/NAME") names, if it is one of them.
    std::optional<ServedFile> file(const std::string& url_path) const;
    const std::optional<std::filesystem::path>& dir() const { return dir_; }

private:
    struct Facts {
        std::chrono::system_clock::time_point modified;
        std::vector<std::pair<std::string, std::string>> texts;
    };

    std::optional<std::filesystem::path> dir_;
    mutable std::mutex mutex_;
    std::map<std::string, ServedFile> files_;  // by URL path
    std::map<std::string, Facts> facts_;       // by stem, read once per file version
    std::shared_ptr<const std::string> json_;
    std::shared_ptr<const std::string> page_;
};

}  // namespace host
