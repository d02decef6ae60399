// The station's chart as a PNG, made row by row from its spool, with its
// facts in text chunks: 8-bit grey, or 1-bit black and white.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "host/recorder/chart_facts.h"
#include "host/recorder/row_spool.h"

namespace host {

// Takes the file's bytes as they are made; returns 0, or an errno that
// ends the writing.
using BytePut = std::function<int(std::span<const std::uint8_t>)>;

// The PNG of `rows`: grey as recorded, or with `bilevel` 1 bit a pixel
// (the rows then hold only 0 and 255). Returns 0, or an errno (put's, or
// EIO for libpng's own failures) with `error` saying what went wrong.
// `more` facts follow the chart's own (a schedule's, of the broadcast).
int write_chart_png(const RowSpool& rows, const ChartFacts& facts, bool bilevel, const BytePut& put,
                    std::string& error, const std::vector<ChartFact>& more = {});

}  // namespace host
