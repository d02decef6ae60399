/*
 * Puts the present UTC time before a text; gmtime_r fills a local tm, so calls from several
 * threads share no buffer.
 */
#include "host/run/log_line.h"

#include <chrono>
#include <ctime>

namespace host {

std::string stamped(std::string_view text) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
    return std::string(stamp, length) + std::string(text);
}

}  // namespace host
