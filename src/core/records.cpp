#include "core/records.hpp"

#include <utility>

namespace tarvel {

SharedRecords::SharedRecords(Config cfg, AppState state)
    : config_(std::move(cfg)), state_(std::move(state)) {}

Config SharedRecords::config() const {
    const std::lock_guard lock(mutex_);
    return config_;
}

AppState SharedRecords::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

void SharedRecords::update_config(const std::function<void(Config&)>& change) {
    const std::lock_guard lock(mutex_);
    Config changed = config_;
    change(changed);
    config_ = std::move(changed);
    save_config(config_);
}

void SharedRecords::update_state(const std::function<void(AppState&)>& change) {
    const std::lock_guard lock(mutex_);
    AppState changed = state_;
    change(changed);
    state_ = std::move(changed);
    save_state(state_);
}

void SharedRecords::reload_config() {
    const std::lock_guard lock(mutex_);
    config_ = load_config();
}

}  // namespace tarvel
