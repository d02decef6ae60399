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

    // After a line that cannot be written (disk full, the reader gone),
    // nothing more is written there, and fault() says why.
    void publish(const Event& event) override;
    std::string fault() const override { return fault_; }

private:
    JsonLinesOutput(int fd, std::string name, bool owned);

    int fd_;
    std::string name_;
    bool owned_;
    std::string fault_;
};

}  // namespace host
