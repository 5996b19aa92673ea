// What the first start offers once the set-up is done: the crates a sync would write.
#pragma once

#include <cstddef>

#include "engine/config.hpp"

namespace tarvel {

// How many crates a sync would create or rewrite now, with its questions settled without
// asking. Nothing is written.
std::size_t crates_a_sync_would_write(const Config& cfg, AppState state);

}  // namespace tarvel
