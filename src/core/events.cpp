/*
 * Queues records from posting threads in a mutex-guarded vector for one drainer, and turns sync
 * steps and log lines into such records.
 */
#include "core/events.hpp"

#include <utility>

namespace tarvel {

void EventBus::post(Event event) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
}

std::vector<Event> EventBus::drain() {
    std::vector<Event> drained;
    std::lock_guard lock(mutex_);
    // Swapping leaves the queue empty without moving a record, so posters are held up only
    // briefly.
    drained.swap(queue_);
    return drained;
}

void BusObserver::on_crate(const std::string& fname, CrateAction action, std::int64_t tracks,
                           std::int64_t index, std::int64_t total, const std::string& message) {
    bus_.post(CrateStatus{fname, action, tracks, index, total, message});
}

std::function<void(std::string time, std::string level, std::string message)> bus_log_hook(
    EventBus& bus) {
    // Holds the bus by reference: the bus must outlive the hook.
    return [&bus](std::string time, std::string level, std::string message) {
        bus.post(LogLine{std::move(time), std::move(level), std::move(message)});
    };
}

}  // namespace tarvel
