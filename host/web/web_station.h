// --web: the station's web page for the whole process. Its server, the
// hub between the runs and the page's clients, the gallery of the
// autosave folder and the next broadcasts of the schedule. It listens to
// the run's events (the bus) and watches each real-time run (its status,
// tuning spectrum and the chart's rows), handing both to the hub.
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/cli/options.h"
#include "host/events/event.h"
#include "host/realtime/paced_run.h"
#include "host/schedule/schedule.h"
#include "host/web/gallery_index.h"
#include "host/web/live_hub.h"
#include "host/web/web_server.h"

namespace host {

class WebStation final : public EventSink {
public:
    // Listening once constructed; a line on `log` says where. Throws
    // UsageError where it cannot listen.
    WebStation(const Options& options, std::ostream& log);
    ~WebStation() override;

    void publish(const Event& event) override;
    // The observer of a real-time run, for observe_paced_runs.
    std::unique_ptr<RunObserver> observe(PacedRun& run);

    LiveHub& hub() { return *hub_; }
    int port() const { return server_->port(); }

private:
    struct NextBroadcasts {
        std::string json;  // /api/next
        std::string rows;  // the live page's table
    };

    std::string status_json() const;
    NextBroadcasts next();
    std::string live_page_now();

    std::optional<Schedule> schedule_;
    const Station* station_ = nullptr;
    std::unique_ptr<GalleryIndex> gallery_;
    std::unique_ptr<LiveHub> hub_;
    std::unique_ptr<WebServer> server_;
    int max_clients_;
    std::string started_;

    std::mutex next_mutex_;
    std::optional<UtcTime> next_minute_;  // the minute next_ was made for
    NextBroadcasts next_;
};

}  // namespace host
