#include "state/app_state.hpp"

namespace corvane {

std::shared_ptr<AppState> AppState::create() { return std::make_shared<AppState>(); }

}  // namespace corvane
