// The GTK 3 + WebKitGTK 4.1 host: one GtkWindow with one WebKitWebView per
// label, the app's scheme served from the built-in assets, and the bridge's
// events and answers (its messages: bridge_protocol; where pages may go:
// navigation_policy).
#include <charconv>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "bridge_script.hpp"
#include "fw/app.hpp"
#include "fw/hosts.hpp"
#include "fw/plugins.hpp"
#include "fw/platform/child_process.hpp"
#include "fw/platform/graphics.hpp"
#include "fw/platform/random_bytes.hpp"
#include "fw/platform/this_process.hpp"
#include "text/strings.hpp"
#include "bridge_protocol.hpp"
#include "navigation_policy.hpp"

namespace fw {

namespace {

// Events kept for a window whose page is not up yet: what a page loading
// after a busy minute of chat could still want.
constexpr std::size_t kQueuedEventLimit = 1000;

std::string random_token() {
  unsigned char bytes[24];
  fw::platform::fill_random(bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}


class WebkitHost : public Host {
 public:
  explicit WebkitHost(WebkitHostOptions options) : options_(std::move(options)), main_(std::this_thread::get_id()) {}

  ~WebkitHost() override {
    if (flush_source_ != 0) g_source_remove(flush_source_);
    for (auto& [label, w] : windows_) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      end_web_process(w->view);
    }
  }

  void attach(App& app) override {
    app_ = &app;
    const Context& c = app.context();
    origin_ = c.scheme + "://localhost";
    csp_ = content_security_policy(c.assets.script_hashes(), c.overlay_origins);
    token_ = random_token();
    script_ = detail::kBridgeScript;
    script_ = corvane::text::replace_all(std::move(script_), "%SCHEME%", c.scheme);
    script_ = corvane::text::replace_all(std::move(script_), "%TOKEN%", token_);

    // Local storage lives in the app's own data folder, not WebKit's default.
    if (options_.ephemeral) {
      web_context_ = webkit_web_context_new_ephemeral();
    } else {
      const std::string id = c.identifier.empty() ? c.package_name : c.identifier;
      const std::string data = std::string(g_get_user_data_dir()) + "/" + id + "/webview";
      const std::string cache = std::string(g_get_user_cache_dir()) + "/" + id + "/webview";
      WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
      web_context_ = webkit_web_context_new_with_website_data_manager(manager);
      g_object_unref(manager);
    }
    // One local app, never browsed back and forth: no page cache, the smallest memory caches.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web_context_, c.scheme.c_str(), &WebkitHost::on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(sm, c.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, c.scheme.c_str());
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&WebkitHost::on_automation_started), this);
    }
  }

  void run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    {
      std::lock_guard lock(sync_mutex_);
      loop_ended_ = false;
    }
    running_ = true;
    gtk_main();
    running_ = false;
    end_sync_calls();
  }

  void quit() override {
    on_main([] { gtk_main_quit(); });
  }

  void post(std::function<void()> fn) override {
    auto* task = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<std::function<void()>*>(data);
          (*t)();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  std::expected<void, std::string> create_window(const WindowConfig& config) override {
    return on_main_sync<std::expected<void, std::string>>([&]() -> std::expected<void, std::string> {
      if (windows_.contains(config.label)) return std::unexpected("a window labelled " + config.label + " already exists");
      make_window(config);
      return {};
    }, std::unexpected(std::string("the event loop is not running")));
  }

  bool has_window(const std::string& label) override {
    return on_main_sync<bool>([&] { return windows_.contains(label); }, false);
  }

  std::vector<std::string> window_labels() override {
    return on_main_sync<std::vector<std::string>>([&] {
      std::vector<std::string> out;
      for (const auto& [label, w] : windows_) out.push_back(label);
      return out;
    }, {});
  }

  void show(const std::string& label) override {
    with_window(label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  void hide(const std::string& label) override {
    with_window(label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  void minimize(const std::string& label) override { with_window(label, gtk_window_iconify); }
  void unminimize(const std::string& label) override { with_window(label, gtk_window_deiconify); }
  void set_focus(const std::string& label) override { with_window(label, gtk_window_present); }
  void close(const std::string& label) override {
    with_window(label, [](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
  }

  bool is_visible(const std::string& label) override {
    return query(label, [](GtkWindow* w) { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))); });
  }
  bool is_minimized(const std::string& label) override {
    return query(label, [](GtkWindow* w) {
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
      return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
    });
  }
  bool is_focused(const std::string& label) override {
    return query(label, [](GtkWindow* w) { return static_cast<bool>(gtk_window_is_active(w)); });
  }

  std::expected<void, std::string> set_ignore_cursor_events(const std::string& label, bool ignore) override {
    return on_main_sync<std::expected<void, std::string>>([&]() -> std::expected<void, std::string> {
      auto it = windows_.find(label);
      if (it == windows_.end()) return std::unexpected("no window labelled " + label);
      // An empty input shape (XShape): every click falls through to the window below.
      GtkWidget* widget = GTK_WIDGET(it->second->window);
      if (ignore) {
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(widget, empty);
        cairo_region_destroy(empty);
      } else {
        gtk_widget_input_shape_combine_region(widget, nullptr);
      }
      // The shape is only queued on our X connection: a click sent right after the call
      // would still hit the old shape, so wait until the server has applied it.
      gdk_display_sync(gtk_widget_get_display(widget));
      return {};
    }, std::unexpected(std::string("the event loop is not running")));
  }

  std::expected<Position, std::string> outer_position(const std::string& label) override {
    return on_main_sync<std::expected<Position, std::string>>([&]() -> std::expected<Position, std::string> {
      auto it = windows_.find(label);
      if (it == windows_.end()) return std::unexpected("no window labelled " + label);
      GtkWidget* widget = GTK_WIDGET(it->second->window);
      const int scale = gtk_widget_get_scale_factor(widget);
      int x = 0, y = 0;
      if (GdkWindow* g = gtk_widget_get_window(widget); g && gtk_widget_get_realized(widget)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(g, &frame);
        x = frame.x;
        y = frame.y;
      } else {
        gtk_window_get_position(it->second->window, &x, &y);
      }
      return Position{x * scale, y * scale};
    }, std::unexpected(std::string("the event loop is not running")));
  }

  std::expected<std::optional<Monitor>, std::string> primary_monitor() override {
    using Answer = std::expected<std::optional<Monitor>, std::string>;
    return on_main_sync<Answer>([]() -> Answer {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return std::unexpected(std::string("no display"));
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      // X servers without a RandR primary (a virtual display) name none: the first one is it.
      if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
      if (!monitor) return std::optional<Monitor>{};
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      const int scale = gdk_monitor_get_scale_factor(monitor);
      return std::optional<Monitor>(Monitor{area.width * scale, area.height * scale, static_cast<double>(scale)});
    }, std::unexpected(std::string("the event loop is not running")));
  }

  // The arenas keep the pages of start-up's freed blocks (the context, the served assets).
  void release_startup_memory() override { platform::hand_back_free_memory(); }

  // Events travel to a page in batches, at most one a frame: the first after a
  // quiet spell goes at once, the rest of a burst wait for the frame's end.
  // Each script evaluated costs both processes a parse and a round of IPC, which
  // a busy chat would otherwise pay per line. Pages without a listener for an
  // event are not sent it, and such an event does not wake the main loop at all.
  void emit_to_pages(const std::string& label, const std::string& event, const ReplyJson& payload) override {
    {
      std::lock_guard lock(listened_mutex_);
      if (!listened_events_.contains(event)) return;
    }
    Outgoing out{label, event,
                 "[" + Json(event).dump() + "," + payload.dump(-1, ' ', false, ReplyJson::error_handler_t::replace) + "]"};
    if (on_main_thread()) {
      take(out);
      return;
    }
    // One trip to the main loop carries every event sent meanwhile.
    bool post_now = false;
    {
      std::lock_guard lock(outbox_mutex_);
      outbox_.push_back(std::move(out));
      post_now = !outbox_posted_;
      outbox_posted_ = true;
    }
    if (post_now) post([this] { take_outbox(); });
  }

 private:
  static constexpr gint64 kFrameUs = 16000;

  struct Outgoing {
    std::string label, event;
    std::string item;  // the JSON of [event, payload]
  };

  void take_outbox() {
    std::vector<Outgoing> batch;
    {
      std::lock_guard lock(outbox_mutex_);
      batch.swap(outbox_);
      outbox_posted_ = false;
    }
    for (const auto& o : batch) take(o);
  }

  void take(const Outgoing& o) {
    for (auto& [l, w] : windows_) {
      if (!o.label.empty() && l != o.label) continue;
      if (!w->listens(o.event)) continue;
      w->pending.push_back(o.item);
      if (w->ready) schedule_flush();
      else if (w->pending.size() > kQueuedEventLimit) w->pending.pop_front();
    }
  }

  void schedule_flush() {
    if (flush_source_ != 0) return;
    const gint64 wait = last_flush_us_ + kFrameUs - g_get_monotonic_time();
    if (wait <= 0) {
      flush_pending();
      return;
    }
    flush_source_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>((wait + 999) / 1000),
        [](gpointer data) -> gboolean {
          auto* self = static_cast<WebkitHost*>(data);
          self->flush_source_ = 0;
          self->flush_pending();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // Every ready page's waiting events, in the order they were sent.
  void flush_pending() {
    last_flush_us_ = g_get_monotonic_time();
    for (auto& [l, w] : windows_) {
      if (!w->ready || w->pending.empty()) continue;
      std::string script = "window.__CORVANE__&&window.__CORVANE__.__deliverAll([";
      for (const auto& item : w->pending) {
        if (script.back() != '[') script += ',';
        script += item;
      }
      script += "])";
      evaluate(w->view, script);
      w->pending.clear();
    }
  }

  // An answer never overtakes an event sent before it.
  void flush_before_reply() {
    if (flush_source_ == 0) return;
    g_source_remove(flush_source_);
    flush_source_ = 0;
    flush_pending();
  }

  struct Window {
    WebkitHost* host = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool ready = false;  // the page's bridge said so; events wait until then
    // The events not yet evaluated. A page that never comes up (its web process
    // gone) keeps only the newest kQueuedEventLimit, not a stream's events.
    std::deque<std::string> pending;
    // The page's listeners (id -> event), learnt from its listen calls: events
    // no listener takes are not sent. A new document starts with none.
    // Changed only through note_listener and forget_listener(s).
    std::map<std::uint64_t, std::string> listened;
    bool listens(const std::string& event) const {
      for (const auto& [id, e] : listened)
        if (e == event) return true;
      return false;
    }
  };

  void note_listener(Window& w, std::uint64_t id, const std::string& event) {
    if (!w.listened.emplace(id, event).second) return;
    std::lock_guard lock(listened_mutex_);
    ++listened_events_[event];
  }

  void forget_listener(Window& w, std::uint64_t id) {
    const auto it = w.listened.find(id);
    if (it == w.listened.end()) return;
    {
      std::lock_guard lock(listened_mutex_);
      if (auto e = listened_events_.find(it->second); e != listened_events_.end() && --e->second <= 0)
        listened_events_.erase(e);
    }
    w.listened.erase(it);
  }

  void forget_listeners(Window& w) {
    while (!w.listened.empty()) forget_listener(w, w.listened.begin()->first);
  }

  bool on_main_thread() const { return std::this_thread::get_id() == main_; }

  // In place on the main thread (no std::function made), else posted there.
  template <class Fn>
  void on_main(Fn fn) {
    if (on_main_thread()) fn();
    else post(std::move(fn));
  }

  // A call from another thread waiting for the main loop's answer.
  struct SyncCall {
    std::mutex mutex;
    std::condition_variable done;
    bool given_up = false;
    bool loop_ended = false;
  };

  // Runs on the main thread and waits for the answer; `fallback` when the loop
  // does not answer (not running any more, or stalled). Once the loop has
  // ended (the exit) nothing waits: a background activity asking on its way
  // out must not hold the exit for the stall bound. `fn` holds references into
  // the caller's frame, so once the caller has given up it never runs.
  template <class R, class Fn>
  R on_main_sync(Fn fn, R fallback) {
    if (on_main_thread()) return fn();
    struct Call : SyncCall {
      std::optional<R> answer;
    };
    auto call = std::make_shared<Call>();
    {
      std::lock_guard lock(sync_mutex_);
      if (loop_ended_) return fallback;
      std::erase_if(sync_calls_, [](const std::weak_ptr<SyncCall>& c) { return c.expired(); });
      sync_calls_.push_back(call);
    }
    post([call, &fn] {
      std::lock_guard lock(call->mutex);
      if (call->given_up) return;
      call->answer.emplace(fn());
      call->done.notify_all();
    });
    std::unique_lock lock(call->mutex);
    call->done.wait_for(lock, std::chrono::seconds(5), [&] { return call->answer.has_value() || call->loop_ended; });
    call->given_up = true;
    return call->answer ? std::move(*call->answer) : std::move(fallback);
  }

  // The loop has ended: every waiting call gets its fallback now, later ones at once.
  void end_sync_calls() {
    std::vector<std::shared_ptr<SyncCall>> waiting;
    {
      std::lock_guard lock(sync_mutex_);
      loop_ended_ = true;
      for (auto& c : sync_calls_)
        if (auto live = c.lock()) waiting.push_back(std::move(live));
      sync_calls_.clear();
    }
    for (auto& c : waiting) {
      std::lock_guard lock(c->mutex);
      c->loop_ended = true;
      c->done.notify_all();
    }
  }

  template <class Fn>
  void with_window(const std::string& label, Fn fn) {
    on_main([this, label, fn] {
      auto it = windows_.find(label);
      if (it != windows_.end()) fn(it->second->window);
    });
  }

  template <class Fn>
  bool query(const std::string& label, Fn fn) {
    return on_main_sync<bool>([&] {
      auto it = windows_.find(label);
      return it != windows_.end() && fn(it->second->window);
    }, false);
  }

  static void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  std::string page_uri(const std::string& url) const {
    if (url.starts_with(origin_ + "/")) return url;
    std::string path = url;
    while (path.starts_with("/")) path.erase(0, 1);
    return origin_ + "/" + path;
  }

  bool is_app_uri(const char* uri) const { return detail::is_app_address(origin_, uri); }

  void make_window(const WindowConfig& config) {
    auto w = std::make_unique<Window>();
    w->host = this;
    w->label = config.label;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const char* allow[] = {nullptr, nullptr};
    const std::string pattern = app_->context().scheme + "://*/*";
    allow[0] = pattern.c_str();
    WebKitUserScript* us = webkit_user_script_new(script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "corvane", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::corvane", G_CALLBACK(&WebkitHost::on_message),
                     w.get());

    // Every window of an automated run is a browsing context of the session, so
    // a driver can switch to the pop-outs by their window handles.
    const bool automated = options_.automation;
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                           ucm, "is-controlled-by-automation", automated, nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Without a GPU, GL is emulated on the CPU, and composited painting then only
    // costs memory in the UI and web processes (tens of MiB each) without being quicker.
    if (options_.software_rendering || !platform::has_gpu_render_node())
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&WebkitHost::on_decide_policy), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&WebkitHost::on_load_changed), w.get());
    g_signal_connect(w->view, "script-dialog", G_CALLBACK(&WebkitHost::on_script_dialog), w.get());
    // A refused or failed load of an outside address keeps the app page
    // instead of showing WebKit's error page.
    g_signal_connect(w->view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) -> gboolean {
                       return !static_cast<Window*>(data)->host->is_app_uri(uri);
                     }),
                     w.get());
    g_signal_connect(w->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto* win = static_cast<Window*>(data);
                       gtk_widget_destroy(GTK_WIDGET(win->window));
                     }),
                     w.get());

    w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w->window, config.title.c_str());
    gtk_window_set_default_size(w->window, config.width, config.height);
    if (config.min_width || config.min_height) {
      GdkGeometry g{};
      g.min_width = config.min_width.value_or(0);
      g.min_height = config.min_height.value_or(0);
      gtk_window_set_geometry_hints(w->window, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    if (config.x && config.y) gtk_window_move(w->window, *config.x, *config.y);
    else if (config.centered) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
    if (config.transparent) {
      // An RGBA visual and a clear page background; the window paints nothing itself.
      GtkWidget* widget = GTK_WIDGET(w->window);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
        gtk_widget_set_visual(widget, visual);
      gtk_widget_set_app_paintable(widget, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    }
    // Undecorated X11 windows carry no shadow of their own; `shadow` needs nothing more here.
    gtk_window_set_resizable(w->window, config.resizable);
    gtk_window_set_decorated(w->window, config.decorations);
    gtk_window_set_keep_above(w->window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(w->window, config.skip_taskbar);
    gtk_window_set_accept_focus(w->window, config.focus);
    const Icon& icon = app_->context().window_icon;
    if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
      GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
      GdkPixbuf* pixbuf =
          gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
      gtk_window_set_icon(w->window, pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(bytes);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    g_signal_connect(w->window, "destroy", G_CALLBACK(&WebkitHost::on_window_destroyed), w.get());

    webkit_web_view_load_uri(w->view, page_uri(config.url).c_str());
    if (config.visible) gtk_widget_show(GTK_WIDGET(w->window));
    windows_[config.label] = std::move(w);
  }

  // A web process left to itself outlives the app by seconds: it ends when
  // it notices the app gone. Ended with the app instead (its view is still
  // alive while its window is being destroyed).
  static void end_web_process(WebKitWebView* view) {
    if (view) webkit_web_view_terminate_web_process(view);
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WebkitHost* self = w->host;
    self->forget_listeners(*w);
    if (self->windows_.size() == 1 && self->app_) end_web_process(w->view);
    auto node = self->windows_.extract(w->label);
    // The last window closing ends the app, as closing `main` alone does not.
    if (self->windows_.empty() && self->app_) self->app_->exit(0);
    // The Window goes away with `node`, after GTK is done with the signal.
    self->post([holder = std::make_shared<decltype(node)>(std::move(node))] {});
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebkitHost*>(data);
    const char* raw = webkit_uri_scheme_request_get_path(request);
    char* decoded = g_uri_unescape_string(raw ? raw : "/", nullptr);
    const std::string path = decoded ? decoded : "/";
    g_free(decoded);
    auto asset = self->app_->context().assets.resolve(path);
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset %s could not be read", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* owned = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                               owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", self->csp_.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    using Kind = detail::BridgeMessage::Kind;
    auto* w = static_cast<Window*>(data);
    WebkitHost* self = w->host;
    const char* page = webkit_web_view_get_uri(w->view);
    auto msg = detail::read_bridge_message(value, self->token_, self->origin_, self->is_app_uri(page));
    switch (msg.kind) {
      case Kind::Refused:
        spdlog::warn("refused a bridge message from {}", page ? page : "?");
        detail::answer_now(reply, "refused");
        return TRUE;
      case Kind::Ready:
        w->ready = true;
        if (!w->pending.empty()) self->schedule_flush();
        detail::answer_now(reply, detail::answer_text(true, nullptr));
        return TRUE;
      case Kind::Malformed:
        detail::answer_now(reply, "malformed message");
        return TRUE;
      case Kind::TooDeep:
        detail::answer_now(reply, detail::answer_text(false, msg.too_deep));
        return TRUE;
      case Kind::Invoke:
        break;
    }
    webkit_script_message_reply_ref(reply);
    // An unlisten forgets its ids at once.
    for (auto id : msg.unlistened) self->forget_listener(*w, id);
    // Sync commands reply inside dispatch, on this thread: the answer goes out
    // at once; a worker's answer is carried to the loop as its text.
    auto sink = [self, reply, label = w->label, listen_event = std::move(msg.listen_event)](bool ok, ReplyJson v) {
      std::optional<std::uint64_t> listener;
      if (ok && !listen_event.empty() && v.is_number_unsigned()) listener = v.get<std::uint64_t>();
      self->on_main([self, reply, text = detail::answer_text(ok, v), label, listen_event, listener] {
        if (listener)
          if (auto it = self->windows_.find(label); it != self->windows_.end())
            self->note_listener(*it->second, *listener, listen_event);
        self->flush_before_reply();
        detail::answer_later(reply, text);
      });
    };
    auto invoke = make_invoke(self->app_, Caller{w->label, true}, std::move(msg.command), std::move(msg.args),
                              std::move(sink));
    invoke.repeats_keys = std::move(msg.repeats_keys);
    self->app_->dispatch(std::move(invoke));
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_STARTED) w->ready = false;
    // The old document is gone with its listeners; a load that never commits keeps it.
    if (event == WEBKIT_LOAD_COMMITTED) {
      w->host->forget_listeners(*w);
      w->pending.clear();
    }
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<Window*>(data);
    return detail::decide_policy(decision, type, {*w->host->app_, w->host->origin_, w->label});
  }

  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WebkitHost* self = w->host;
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    auto* plugin = dynamic_cast<DialogPlugin*>(self->app_->plugin("dialog"));
    if (!plugin || (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)) return FALSE;
    platform::MessageOptions o;
    o.title = self->app_->context().product_name;
    o.message = webkit_script_dialog_get_message(dialog);
    o.buttons = type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? std::vector<std::string>{"Ok", "Cancel"}
                                                     : std::vector<std::string>{"Ok"};
    webkit_script_dialog_ref(dialog);
    // Closed from the loop, never inside this signal, whenever the user answers.
    plugin->dialogs().message(o, [self, dialog, type](int chosen) {
      self->post([dialog, type, chosen] {
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, chosen == 0);
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
      });
    });
    return TRUE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<WebkitHost*>(data);
    const Context& c = self->app_->context();
    WebKitApplicationInfo* info = webkit_application_info_new();
    const std::string& name = self->options_.automation_name.empty() ? c.product_name : self->options_.automation_name;
    webkit_application_info_set_name(info, name.c_str());
    // "1.2.3": a part that is missing or not a number counts as 0.
    guint64 part[3] = {};
    std::string_view rest = c.version;
    for (auto& p : part) {
      std::from_chars(rest.data(), rest.data() + rest.size(), p);
      const auto dot = rest.find('.');
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    webkit_application_info_set_version(info, part[0], part[1], part[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                       auto* host = static_cast<WebkitHost*>(d);
                       auto it = host->windows_.find("main");
                       return it == host->windows_.end() ? nullptr : it->second->view;
                     }),
                     self);
  }

  WebkitHostOptions options_;
  std::thread::id main_;
  App* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::string origin_, csp_, token_, script_;
  std::map<std::string, std::unique_ptr<Window>> windows_;  // main thread only
  guint flush_source_ = 0;     // the pending events' timer, main thread only
  std::mutex outbox_mutex_;     // events from other threads, on their way to the main loop
  std::vector<Outgoing> outbox_;
  bool outbox_posted_ = false;
  gint64 last_flush_us_ = 0;
  std::mutex listened_mutex_;  // every window's listeners per event, for the emitting threads
  std::unordered_map<std::string, int> listened_events_;
  std::atomic<bool> running_{false};
  std::mutex sync_mutex_;  // the calls from other threads waiting for the main loop
  std::vector<std::weak_ptr<SyncCall>> sync_calls_;
  bool loop_ended_ = false;
};

// Whether prepare_webkit_process set GDK_GL (a value the user set stays).
bool gdk_gl_set_here = false;

}  // namespace

void prepare_webkit_process() {
  // The pages' scripts run in JavaScriptCore's interpreter: the JIT tiers cost every
  // web process about 10 MiB (their compilers' code and data, the code they make),
  // and the interface's scripts are short event handlers that gain little from them.
  // The web processes WebKit starts later inherit it; the programs we start do not.
  if (!g_getenv("JSC_useJIT") && g_setenv("JSC_useJIT", "false", FALSE)) platform::keep_from_children("JSC_useJIT");
  if (g_getenv("GDK_GL") || platform::has_gpu_render_node()) return;
  gdk_gl_set_here = g_setenv("GDK_GL", "disable", FALSE);
}

std::expected<std::unique_ptr<Host>, std::string> make_webkit_host(WebkitHostOptions options) {
  const bool opened = gtk_init_check(nullptr, nullptr);
  // GTK read it while opening the display; removing a variable moves no memory that another
  // thread's getenv could be reading, as adding one may.
  if (gdk_gl_set_here) {
    g_unsetenv("GDK_GL");
    gdk_gl_set_here = false;
  }
  if (!opened) return std::unexpected(std::string("cannot open a display for the windows"));
  return std::make_unique<WebkitHost>(std::move(options));
}

}  // namespace fw
