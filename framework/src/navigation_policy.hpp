#pragma once
// Where a window's page may go: the app's own pages, frames of the local
// overlay servers, nothing else; new windows and outside links go to the
// browser through the opener.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace fw {
class App;
}

namespace fw::detail {

// The app's origin ("corvane://localhost") or a page under it.
bool is_app_address(std::string_view origin, const char* uri);

// One of the local overlay servers, or a page of one.
bool is_overlay_address(const std::vector<std::string>& overlay_origins, std::string_view uri);

// The window a decision is for.
struct PolicyScope {
  App& app;
  std::string_view origin;
  std::string_view window_label;
};

// The answer to WebKit's "decide-policy": TRUE when decided (refused here).
gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, const PolicyScope& scope);

}  // namespace fw::detail
