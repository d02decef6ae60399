#include "host/events/json_lines_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "host/cli/in_quotes.h"
#include "host/cli/options.h"

namespace host {

namespace {

std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::unique_ptr<JsonLinesOutput> JsonLinesOutput::open(const std::string& target) {
    // A reader that goes away is a failed write, told once, not the end of
    // the run.
    std::signal(SIGPIPE, SIG_IGN);
    if (target == "-") {
        return std::unique_ptr<JsonLinesOutput>(new JsonLinesOutput(STDOUT_FILENO, "standard output", false));
    }
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw UsageError("--events: cannot write to " + in_quotes(target) + ": " + reason(errno));
    }
    return std::unique_ptr<JsonLinesOutput>(new JsonLinesOutput(fd, in_quotes(target), true));
}

JsonLinesOutput::JsonLinesOutput(int fd, std::string name, bool owned)
    : fd_(fd), name_(std::move(name)), owned_(owned) {}

JsonLinesOutput::~JsonLinesOutput() {
    if (owned_) ::close(fd_);
}

void JsonLinesOutput::publish(const Event& event) {
    if (!fault_.empty()) return;
    const std::string line = json_line(event) + '\n';
    // One write for the whole line where it fits, so that a reader of a
    // pipe sees whole lines.
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t wrote = ::write(fd_, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            fault_ = "the events cannot be written to " + name_ + ": " + reason(wrote < 0 ? errno : EIO) +
                     "; no more are written there";
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace host
