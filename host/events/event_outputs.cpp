/*
 * Turns the options into an event bus: it names the source, then opens the JSON-lines output
 * before the MQTT one, so a file that cannot be opened throws before any broker is contacted.
 */
#include "host/events/event_outputs.h"

#include <cstdlib>

#include "host/events/json_lines_output.h"
#include "host/events/mqtt_output.h"

namespace host {

std::unique_ptr<EventBus> open_event_outputs(const Options& options) {
    auto bus = std::make_unique<EventBus>();
    // A recording to decode takes precedence over the signal.
    bus->set_source(options.decode_recording ? options.decode_recording->string()
                                             : options.signal.as_given);
    if (options.events_target) bus->add(JsonLinesOutput::open(*options.events_target));
    if (options.mqtt_url) bus->add(MqttOutput::open(parse_mqtt_url(*options.mqtt_url, std::getenv("VELMORANTH_MQTT_PASSWORD"))));
    return bus;
}

bool events_on_standard_output(const Options& options) {
    return options.events_target && *options.events_target == "-";
}

}  // namespace host
