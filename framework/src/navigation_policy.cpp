/*
 * Answers WebKit's policy questions for a window in up to two steps: the navigation is judged by
 * its address, then the response by whether it would fill the main frame. Returning TRUE means the
 * decision was made here, and FALSE leaves it to WebKit's default handling. Requests for new
 * windows are always ignored, and an outside address among them may be passed to the opener
 * plugin.
 */
#include "navigation_policy.hpp"

#include <spdlog/spdlog.h>

#include "fw/app.hpp"
#include "fw/plugins.hpp"

namespace fw::detail {

bool is_app_address(std::string_view origin, const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u == origin || (u.size() > origin.size() && u.starts_with(origin) && u[origin.size()] == '/');
}

// Frames may show the local overlay servers; nothing else outside the app.
bool is_overlay_address(const std::vector<std::string>& overlay_origins, std::string_view uri) {
  for (std::string_view base : overlay_origins) {
    if (uri == base) return true;
    if (uri.size() > base.size() && uri.starts_with(base) && (uri[base.size()] == '/' || uri[base.size()] == '?'))
      return true;
  }
  return false;
}

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, const PolicyScope& scope) {
  // Response decisions are a different WebKit class, so they must be dealt with before the cast to
  // a navigation decision below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* d = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(d));
    // Only the main frame's own document must be an app address. Frames and other resources fall
    // through to FALSE, which is how overlay pages can load in frames.
    if (webkit_response_policy_decision_is_main_frame_main_resource(d) && !is_app_address(scope.origin, uri)) {
      spdlog::warn("refused to show {} in the window {}", uri ? uri : "?", scope.window_label);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // New windows are never opened here; outside addresses go to the browser.
    webkit_policy_decision_ignore(decision);
    // An app address asked for in a new window is simply dropped.
    if (!is_app_address(scope.origin, raw)) {
      // The cast gives null when no such plugin is present, and then nothing is opened. The
      // permission is checked for this window's label, as local content.
      auto* opener = dynamic_cast<OpenerPlugin*>(scope.app.plugin("opener"));
      if (opener && scope.app.context().permissions.allows("plugin:opener|open_url",
                                                           Caller{std::string(scope.window_label), true}))
        if (auto done = opener->open_url(scope.app, uri); !done) spdlog::warn("{}", done.error());
    }
    return TRUE;
  }
  if (is_app_address(scope.origin, raw) || is_overlay_address(scope.app.context().overlay_origins, uri) ||
      uri == "about:blank" || uri == "about:srcdoc")
    return FALSE;  // main-frame loads of overlay addresses are stopped at the response
  spdlog::warn("refused navigation to {} in the window {}", uri, scope.window_label);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace fw::detail
