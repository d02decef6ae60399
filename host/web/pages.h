// The web page's own files, built into the program: the live page, the
// gallery, their script and style. Nothing is read from the disk for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

struct Page {
    std::string_view content_type;
    std::string_view body;
};

// The page at `path` ("/app.js", "/style.css"), if one.
std::optional<Page> page_at(std::string_view path);

// The live page as it is when asked for: the status line and the next
// broadcasts' rows (both already HTML), which its script then follows.
std::string live_page(std::string_view status, std::string_view next_rows);

// The gallery's page around its cards (already HTML) and their count.
std::string gallery_page(std::string_view count, std::string_view cards);

// `text` safe as HTML text or an attribute's value.
std::string html_text(std::string_view text);

}  // namespace host
