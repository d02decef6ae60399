// A chart's rows as they come, in a file of their own that no other
// program sees (unlinked from the start), so that a chart of any length
// costs no memory: rows are appended, taken back when a chart turns out
// to have ended earlier, and read back one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

namespace host {

class RowSpoolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RowSpool {
public:
    // In `dir`. Throws RowSpoolError.
    RowSpool(const std::filesystem::path& dir, std::uint32_t width);
    ~RowSpool();
    RowSpool(const RowSpool&) = delete;
    RowSpool& operator=(const RowSpool&) = delete;

    std::uint32_t width() const { return width_; }
    std::uint64_t rows() const { return rows_; }

    // Throws RowSpoolError, the spool as it was.
    void append(std::span<const std::uint8_t> row);
    // Keeps the first `rows` rows.
    void keep(std::uint64_t rows);
    // Row `index` into `row` (width() bytes). Throws RowSpoolError.
    void read(std::uint64_t index, std::span<std::uint8_t> row) const;

private:
    int fd_ = -1;
    std::uint32_t width_;
    std::uint64_t rows_ = 0;
};

}  // namespace host
