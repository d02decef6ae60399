// --events FILE|-: one JSON object a line, each written whole as it comes
// (standard output for "-"; a file is appended to, never truncated).
#pragma once

#include <memory>
#include <string>

#include "host/events/event.h"

namespace host {

class JsonLinesOutput final : public EventSink {
public:
    // Throws UsageError when FILE cannot be opened for writing.
    static std::unique_ptr<JsonLinesOutput> open(const std::string& target);
    ~JsonLinesOutput() override;
    JsonLinesOutput(const JsonLinesOutput&) = delete;
    JsonLinesOutput& operator=(const JsonLinesOutput&) = delete;

    // A line that cannot be written (disk full, the reader gone) is told
    // once on standard error, and nothing more is written there.
    void publish(const Event& event) override;

private:
    JsonLinesOutput(int fd, std::string name, bool owned);

    int fd_;
    std::string name_;
    bool owned_;
    bool failed_ = false;
};

}  // namespace host
