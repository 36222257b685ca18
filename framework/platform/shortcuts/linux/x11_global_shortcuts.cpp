// Global shortcuts on X11: XGrabKey on the root window through a connection
// of our own, read on a thread of our own.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "fw/platform/global_shortcuts.hpp"

namespace fw::platform {

namespace {

// Expects the canonical names parse_accelerator produces, with capital letters: "KeyF" gives XK_a
// + 5, which is XK_f, and "F5" gives XK_F1 + 4. Other names are looked up in the table, and
// unknown ones give NoSymbol.
KeySym keysym_of(const std::string& key) {
  if (key.size() == 4 && key.starts_with("Key")) return XK_a + (key[3] - 'A');
  if (key.size() == 6 && key.starts_with("Digit")) return XK_0 + (key[5] - '0');
  if (key.size() == 7 && key.starts_with("Numpad")) return XK_KP_0 + (key[6] - '0');
  if (key.size() >= 2 && key[0] == 'F' && std::isdigit(static_cast<unsigned char>(key[1])))
    return XK_F1 + (std::stoi(key.substr(1)) - 1);
  static const std::map<std::string, KeySym> named{
      {"Space", XK_space},         {"Enter", XK_Return},          {"Tab", XK_Tab},
      {"Escape", XK_Escape},       {"Backspace", XK_BackSpace},   {"Delete", XK_Delete},
      {"Insert", XK_Insert},       {"Home", XK_Home},             {"End", XK_End},
      {"PageUp", XK_Page_Up},      {"PageDown", XK_Page_Down},    {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},      {"ArrowLeft", XK_Left},        {"ArrowRight", XK_Right},
      {"Minus", XK_minus},         {"Equal", XK_equal},           {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright}, {"Backslash", XK_backslash}, {"Semicolon", XK_semicolon},
      {"Quote", XK_apostrophe},    {"Backquote", XK_grave},       {"Comma", XK_comma},
      {"Period", XK_period},       {"Slash", XK_slash},           {"PrintScreen", XK_Print},
      {"ScrollLock", XK_Scroll_Lock}, {"Pause", XK_Pause},        {"CapsLock", XK_Caps_Lock},
      {"NumLock", XK_Num_Lock},    {"NumpadAdd", XK_KP_Add},      {"NumpadSubtract", XK_KP_Subtract},
      {"NumpadMultiply", XK_KP_Multiply}, {"NumpadDivide", XK_KP_Divide}, {"NumpadDecimal", XK_KP_Decimal},
      {"NumpadEnter", XK_KP_Enter},
      {"MediaPlayPause", 0x1008ff14 /* XF86AudioPlay */}, {"MediaTrackNext", 0x1008ff17 /* XF86AudioNext */},
      {"MediaTrackPrevious", 0x1008ff16 /* XF86AudioPrev */},
  };
  auto it = named.find(key);
  return it == named.end() ? NoSymbol : it->second;
}

// Translates our modifier bits to X's, which differ: Control+Alt is 2 | 4 = 6 here and 4 | 8 = 12
// in X. Alt is taken to be Mod1 and Super Mod4.
unsigned x_mask(std::uint32_t mods) {
  unsigned m = 0;
  if (mods & kShift) m |= ShiftMask;
  if (mods & kControl) m |= ControlMask;
  if (mods & kAlt) m |= Mod1Mask;
  if (mods & kSuper) m |= Mod4Mask;
  return m;
}

// Strips lock and mouse button bits from an event's state, so that it matches the mask kept in
// `grabbed_`: Control+Alt with NumLock on arrives as 28 and becomes 12.
constexpr unsigned kRelevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
// A grab only matches the exact modifier state, so CapsLock and NumLock (Mod2)
// variants are grabbed too.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Xlib reports errors through one process-wide handler; ours records the errors
// of our own connection and hands the rest to the handler that was there (GDK's).
std::atomic<Display*> g_display{nullptr};
// Last error code on our connection; register_shortcut clears it before grabbing and reads it
// after XSync.
std::atomic<int> g_error{0};
XErrorHandler g_previous = nullptr;

// Runs on whichever thread is talking to X at the time, hence the atomics.
int on_x_error(Display* d, XErrorEvent* e) {
  if (d == g_display.load()) {
    g_error = e->error_code;
    return 0;
  }
  return g_previous ? g_previous(d, e) : 0;
}

// Callers' threads grab and release keys while `thread_` reads the events and runs the handler.
// `x_mutex_` covers the X side and `handler_mutex_` the handler; neither is held while the handler
// runs, so it may call back into this object.
class X11GlobalShortcuts : public GlobalShortcuts {
 public:
  explicit X11GlobalShortcuts(Display* d) : display_(d), root_(DefaultRootWindow(d)) {
    g_display = d;
    static std::once_flag once;
    // Installed once per process: a second installation would store on_x_error as its own
    // predecessor, and foreign errors would recurse without end.
    std::call_once(once, [] { g_previous = XSetErrorHandler(on_x_error); });
    Bool supported = False;
    // With detectable repeat the server sends no releases for a held key; otherwise loop() has to
    // recognise them itself.
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    detectable_repeat_ = supported;
    // Without a pipe, wakeup() does nothing and the loop relies on its poll timeout.
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    // Started last, because loop() uses everything set up above.
    thread_ = std::thread([this] { loop(); });
  }

  // The flag is set before the wakeup so the loop sees it, and the thread is joined before the
  // connection and pipe it uses are closed. Must not run on `thread_` itself, which cannot join
  // itself.
  ~X11GlobalShortcuts() override {
    stop_ = true;
    wakeup();
    if (thread_.joinable()) thread_.join();
    {
      std::lock_guard lock(x_mutex_);
      for (const auto& [k, s] : grabbed_) ungrab(k.first, k.second);
      XCloseDisplay(display_);
    }
    g_display = nullptr;
    if (wake_[0] >= 0) {
      ::close(wake_[0]);
      ::close(wake_[1]);
    }
  }

  // Waits for a delivery in progress (unless called from it), so the owner of the old
  // handler may free what that handler uses as soon as this returns.
  void set_handler(Handler handler) override {
    std::unique_lock lock(handler_mutex_);
    // A handler that replaces itself runs on `thread_`; waiting there for its own delivery to end
    // would block forever.
    if (std::this_thread::get_id() != thread_.get_id()) delivered_.wait(lock, [&] { return !delivering_; });
    handler_ = std::move(handler);
  }

  std::expected<void, std::string> register_shortcut(const Shortcut& s) override {
    const KeySym sym = keysym_of(s.key);
    if (sym == NoSymbol) return std::unexpected("unknown key " + s.key);
    std::lock_guard lock(x_mutex_);
    const KeyCode code = XKeysymToKeycode(display_, sym);
    if (code == 0) return std::unexpected("the keyboard has no key " + s.key);
    // Shortcuts are told apart by mask and keycode, so two key names on the same physical key
    // count as one.
    const auto id = std::make_pair(x_mask(s.modifiers), code);
    if (grabbed_.contains(id)) return std::unexpected(to_string(s) + " is already registered");
    g_error = 0;
    // One grab for each lock state: Control+Alt (12) is grabbed as 12, 14, 28 and 30.
    for (unsigned v : kLockVariants) XGrabKey(display_, code, id.first | v, root_, True, GrabModeAsync, GrabModeAsync);
    // Xlib only queues the grabs; the sync waits until the server has handled them, so that any
    // refusal has reached `g_error`.
    XSync(display_, False);
    if (g_error != 0) {
      // Some of the four variants may have been granted before one was refused, so all are given
      // back.
      ungrab(id.first, code);
      XSync(display_, False);
      g_error = 0;
      wakeup();
      return std::unexpected(to_string(s) + " is already taken by another application");
    }
    grabbed_[id] = s;
    // XSync may have moved key events from the socket into Xlib's queue, where poll cannot see
    // them; the wakeup makes the loop look there.
    wakeup();
    return {};
  }

  std::expected<void, std::string> unregister_shortcut(const Shortcut& s) override {
    const KeySym sym = keysym_of(s.key);
    std::lock_guard lock(x_mutex_);
    // An unknown key becomes code 0, which register_shortcut never stores, so it is reported as
    // not registered.
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    const auto id = std::make_pair(x_mask(s.modifiers), code);
    if (!grabbed_.erase(id)) return std::unexpected(to_string(s) + " is not registered");
    ungrab(id.first, code);
    XSync(display_, False);
    wakeup();
    return {};
  }

  bool is_registered(const Shortcut& s) override {
    std::lock_guard lock(x_mutex_);
    for (const auto& [k, v] : grabbed_)
      if (v == s) return true;
    return false;
  }

 private:
  void ungrab(unsigned mask, KeyCode code) {
    for (unsigned v : kLockVariants) XUngrabKey(display_, code, mask | v, root_);
  }

  void wakeup() {
    if (wake_[1] >= 0) {
      const char c = 1;
      [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    }
  }

  // Runs the handler on a copy taken under the lock. `delivering_` is set in the same locked step,
  // so set_handler either swaps before the copy or waits for this call to end.
  void deliver(const Shortcut& s, ShortcutState state) {
    Handler h;
    {
      std::lock_guard lock(handler_mutex_);
      h = handler_;
      delivering_ = true;
    }
    if (h) h(s, state);
    // Destroys the copy, and whatever it captured, before set_handler is told the delivery is
    // over.
    h = nullptr;
    {
      std::lock_guard lock(handler_mutex_);
      delivering_ = false;
    }
    delivered_.notify_all();
  }

  void loop() {
    std::vector<std::pair<Shortcut, ShortcutState>> out;
    while (!stop_) {
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      bool pending = false;
      {
        std::lock_guard lock(x_mutex_);
        // Events already in Xlib's queue do not make the socket readable, so polling without this
        // check could sleep on them.
        pending = XPending(display_) > 0;
      }
      // The timeout bounds how long a stop goes unnoticed when there is no pipe.
      if (!pending) ::poll(fds, wake_[0] >= 0 ? 2 : 1, 500);
      if (fds[1].revents & POLLIN) {
        char buf[64];
        [[maybe_unused]] auto n = ::read(wake_[0], buf, sizeof buf);
      }
      out.clear();
      {
        std::lock_guard lock(x_mutex_);
        while (XPending(display_) > 0) {
          XEvent ev;
          XNextEvent(display_, &ev);
          if (ev.type == KeyPress) {
            const auto id = std::make_pair(ev.xkey.state & kRelevant, static_cast<KeyCode>(ev.xkey.keycode));
            auto it = grabbed_.find(id);
            if (it == grabbed_.end()) continue;
            // A held key repeats its press; report it once.
            if (held_.contains(id.second)) continue;
            // Keeps the shortcut by keycode alone, since modifiers may be let go first: if Control
            // goes up before F, F's release no longer carries it but still reports
            // Control+Alt+KeyF.
            held_[id.second] = it->second;
            out.emplace_back(it->second, ShortcutState::Pressed);
          } else if (ev.type == KeyRelease) {
            // Auto-repeat appears as a release and a press with the same keycode and time.
            // Skipping that release leaves the key in `held_`, so the press is dropped too.
            if (!detectable_repeat_ && XEventsQueued(display_, QueuedAfterReading)) {
              XEvent next;
              XPeekEvent(display_, &next);
              if (next.type == KeyPress && next.xkey.keycode == ev.xkey.keycode && next.xkey.time == ev.xkey.time)
                continue;  // auto-repeat: the press that follows is dropped as held
            }
            auto it = held_.find(static_cast<KeyCode>(ev.xkey.keycode));
            if (it == held_.end()) continue;
            out.emplace_back(it->second, ShortcutState::Released);
            held_.erase(it);
          }
        }
      }
      // Delivered after `x_mutex_` is released, so a handler can register or unregister shortcuts
      // without deadlock.
      for (const auto& [s, state] : out) deliver(s, state);
    }
  }

  Display* display_;
  Window root_;
  bool detectable_repeat_ = false;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::mutex x_mutex_;
  // X mask without lock bits, and keycode, to the shortcut as registered; guarded by `x_mutex_`.
  std::map<std::pair<unsigned, KeyCode>, Shortcut> grabbed_;
  // Keys whose press was reported and whose release is still due.
  std::map<KeyCode, Shortcut> held_;
  std::mutex handler_mutex_;
  std::condition_variable delivered_;
  bool delivering_ = false;
  Handler handler_;
  std::thread thread_;
};

}  // namespace

// Opens the display named by the environment; the object owns the connection and closes it when
// destroyed.
std::expected<std::shared_ptr<GlobalShortcuts>, std::string> make_x11_global_shortcuts() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::unexpected(std::string("global shortcuts need an X display"));
  return std::make_shared<X11GlobalShortcuts>(d);
}

}  // namespace fw::platform
