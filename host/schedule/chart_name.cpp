/*
 * Builds a file name from a broadcast's start, call sign and contents, the two texts first reduced
 * to letters, digits and single dashes.
 */
#include "host/schedule/chart_name.h"

namespace host {

std::string file_name_part(std::string_view text, std::size_t longest) {
    std::string part;
    for (const char c : text) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (kept) {
            part += c;
        } else if (!part.empty() && part.back() != '-') {
            part += '-';
        }
    }
    if (part.size() > longest) {
        // With longest at 48, a dash at 30 cuts the text there; one at 24 or before would lose too
        // much, so 48 characters stay.
        const std::size_t dash = part.rfind('-', longest);
        part.resize(dash != std::string::npos && dash > longest / 2 ? dash : longest);
    }
    while (!part.empty() && part.back() == '-') part.pop_back();
    return part;
}

std::string broadcast_stem(const Occurrence& occurrence) {
    std::string call = file_name_part(occurrence.station->call, 16);
    // A call sign without ASCII letters or digits comes out empty.
    if (call.empty()) call = "station";
    std::string contents = file_name_part(occurrence.broadcast->contents);
    if (contents.empty()) contents = "chart";
    return format_utc(occurrence.start, "%Y%m%d-%H%MZ") + "_" + call + "_" + contents;
}

}  // namespace host
