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

// The page at `path` ("/", "/app.js", "/style.css"), if one.
std::optional<Page> page_at(std::string_view path);

// The gallery's page around its cards (already HTML) and their count.
std::string gallery_page(std::string_view count, std::string_view cards);

// `text` safe as HTML text or an attribute's value.
std::string html_text(std::string_view text);

}  // namespace host
