// The floor under the window's invoke round trip: WebKit's script message
// with reply, answered at once through the reply's error text as the host
// answers, in a window of its own with no framework and no product. Each
// phase is timed in the page over `count` sequential calls:
//   bare    a fixed message, a fixed answer of greet's length, the text read back
//   bridge  the same with the bridge's page work (the body's JSON with its token
//           and origin, the answer's JSON read back)
//   value   a fixed message answered with a reply value instead (for comparison
//           only: the host never answers that way, see its return_reply)
// The phases take turns in blocks. The UI process also times the gap between
// one message and the next.
// With --startup it is instead the floor under start-up: the same bare window
// shows a one-heading page and prints "painted" once the frame after its first
// one runs (as the Dashboard reports its first paint), then exits.
// With --idle the same window and page stay shown after "painted" until the
// process is ended: the floor under the window's idle CPU.
// Usage: window_floor_bench [--count N] [--jit on|off] [--startup | --idle]   (under a display)
// Prints one JSON object, or the line "painted".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kAnswer = R"({"ok":true,"value":"Hello, Ada! Welcome to Vessrin Pro!"})";

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><body><script>
'use strict';
const channel = window.webkit.messageHandlers.floor;
const post = channel.postMessage.bind(channel);
const stringify = JSON.stringify;
const parse = JSON.parse;
const token = '0123456789abcdef0123456789abcdef0123456789abcdef';
function answer(e) {
  const text = String((e && e.message) || e);
  let reply;
  try { reply = parse(text); } catch (_) { throw text; }
  if (reply && reply.ok === true) return reply.value;
  throw text;
}
const phases = {
  bare: () => post('{"phase":"bare"}').then(() => { throw 'no answer'; }, (e) => e.message),
  bridge: () => {
    const body = { cmd: 'greet', args: { name: 'Ada' } };
    body.kind = 'invoke';
    body.token = token;
    body.origin = location.origin;
    return post(stringify(body)).then(() => { throw 'no answer'; }, answer);
  },
  value: () => post('value'),
};
// Blocks of the phases in turn, so that a change of the machine's load
// reaches each phase alike.
const rounds = 10;
async function block(name, count) {
  const call = phases[name];
  await post('start ' + name).catch(() => {});
  const t0 = performance.now();
  for (let i = 0; i < count; i++) await call();
  const ms = performance.now() - t0;
  await post('stop').catch(() => {});
  return ms;
}
window.run = async (warmup, count) => {
  const names = Object.keys(phases);
  for (const name of names) for (let i = 0; i < warmup; i++) await phases[name]();
  const ms = {};
  for (let r = 0; r < rounds; r++)
    for (const name of names) ms[name] = (ms[name] ?? 0) + (await block(name, Math.ceil(count / rounds)));
  const out = {};
  for (const name of names) out[name] = (ms[name] / (Math.ceil(count / rounds) * rounds)) * 1000;
  return out;
};
</script>)";

constexpr const char* kStartupPage = R"(<!doctype html><meta charset="utf-8"><body><h1>Dashboard</h1><script>
requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.floor.postMessage('painted')));
</script>)";


struct Bench {
  int count = 2000;
  bool jit = false;
  bool startup = false;
  bool idle = false;  // with startup: stays shown after the first frame
  GMainLoop* loop = nullptr;
  WebKitWebView* view = nullptr;
  std::map<std::string, std::vector<double>> gaps_us;  // by phase
  std::vector<double>* current = nullptr;
  bool first = false;  // the next message is a block's first call
  std::chrono::steady_clock::time_point last{};
  std::string page_result;
  bool failed = false;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* b = static_cast<Bench*>(data);
  const auto now = std::chrono::steady_clock::now();
  if (b->current && !b->first) b->current->push_back(std::chrono::duration<double, std::micro>(now - b->last).count());
  b->first = false;
  b->last = now;
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "not a string");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  const std::string_view t(text);
  if (b->startup) {
    if (t == "painted") {
      std::puts("painted");
      std::fflush(stdout);
      if (!b->idle) g_main_loop_quit(b->loop);
    }
    webkit_script_message_reply_return_error_message(reply, "");
  } else if (t == "value") {
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), "Hello, Ada! Welcome to Vessrin Pro!");
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  } else if (t.starts_with("start ")) {
    b->current = &b->gaps_us[std::string(t.substr(6))];
    b->first = true;
    webkit_script_message_reply_return_error_message(reply, "");
  } else if (t == "stop") {
    if (b->current && !b->current->empty()) b->current->pop_back();  // the gap before "stop"
    b->current = nullptr;
    webkit_script_message_reply_return_error_message(reply, "");
  } else {
    webkit_script_message_reply_return_error_message(reply, kAnswer);
  }
  g_free(text);
  return TRUE;
}

void on_run_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* b = static_cast<Bench*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::fprintf(stderr, "the page failed: %s\n", error ? error->message : "?");
    g_clear_error(&error);
    b->failed = true;
  } else {
    char* json = jsc_value_to_json(value, 0);
    b->page_result = json ? json : "null";
    g_free(json);
    g_object_unref(value);
  }
  g_main_loop_quit(b->loop);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* b = static_cast<Bench*>(data);
  if (event != WEBKIT_LOAD_FINISHED || b->startup) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "warmup", "i", 200);
  g_variant_dict_insert(&args, "count", "i", b->count);
  webkit_web_view_call_async_javascript_function(view, "return await run(warmup, count);", -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr, on_run_done, b);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

}  // namespace

int main(int argc, char** argv) {
  Bench b;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--startup") == 0) b.startup = true;
    else if (std::strcmp(argv[i], "--idle") == 0) b.startup = b.idle = true;
    else if (i + 1 < argc && std::strcmp(argv[i], "--count") == 0) b.count = std::atoi(argv[++i]);
    else if (i + 1 < argc && std::strcmp(argv[i], "--jit") == 0) b.jit = std::strcmp(argv[++i], "on") == 0;
  }
  // As the app's web processes run (prepare_webkit_process), unless asked for the JIT.
  g_setenv("JSC_useJIT", b.jit ? "true" : "false", TRUE);
  if (!g_file_test("/dev/dri", G_FILE_TEST_IS_DIR)) g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  b.loop = g_main_loop_new(nullptr, FALSE);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floor", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::floor", G_CALLBACK(on_message), &b);
  b.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(b.view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(b.view, "load-changed", G_CALLBACK(on_load_changed), &b);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(b.view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(b.view, b.startup ? kStartupPage : kPage, "http://localhost/");
  g_main_loop_run(b.loop);
  if (b.failed) return 1;
  if (b.startup) {
    gtk_widget_destroy(window);
    return 0;
  }

  // The page's means, then the UI process's view of each phase.
  std::printf("{\"jit\":%s,\"count\":%d,\"page_us\":%s,\"ui\":{", b.jit ? "true" : "false", b.count,
              b.page_result.c_str());
  const char* sep = "";
  for (const auto& [name, gaps] : b.gaps_us) {
    std::printf("%s\"%s\":{\"mean_us\":%.1f,\"median_us\":%.1f}", sep, name.c_str(), mean(gaps), median(gaps));
    sep = ",";
  }
  std::printf("}}\n");
  gtk_widget_destroy(window);
  return 0;
}
