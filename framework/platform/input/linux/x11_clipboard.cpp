/*
 * Offers text as the X11 CLIPBOARD selection, whose owner must stay alive and send the text
 * whenever a client asks. x11_clipboard opens one X11Clipboard per process and hands out thin
 * wrappers round it. set_text leaves the text in pending_ and writes a byte to a pipe; the thread
 * in run wakes, claims the selection in take_ownership and reports back through answered_ and
 * answer_ok_. From then on answer serves requests out of owned_, until a SelectionClear drops it.
 * mutex_ guards just the hand-over fields.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fw/platform/paste_input.hpp"

namespace fw::platform {
namespace {

// Latin-1 for the old STRING target; what it cannot hold becomes '?'.
std::string to_latin1(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, a single Latin-1 byte; a two-byte code point above
      // 0xFF becomes '?'.
      const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out += cp <= 0xFF ? static_cast<char>(cp) : '?';
      i += 2;
    } else {
      // A whole three- or four-byte character becomes one '?'. A stray continuation byte or a
      // cut-off two-byte lead advances by 1. A cut-off longer one can carry i past the end, which
      // the loop condition allows for.
      std::size_t len = (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
      out += '?';
      i += len;
    }
  }
  return out;
}

// One owner thread does every Xlib call on its own connection; set_text
// hands it the text through a pipe and waits for the ownership to be taken.
class X11Clipboard : public Clipboard {
 public:
  static std::expected<X11Clipboard*, std::string> open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::unexpected(std::string("cannot open the X display"));
    int fds[2];
    if (::pipe(fds) != 0) {
      XCloseDisplay(display);
      return std::unexpected(std::string("cannot make the clipboard's wake-up pipe"));
    }
    return new X11Clipboard(display, fds[0], fds[1]);
  }

  std::expected<void, std::string> set_text(std::string_view utf8) override {
    // One property write must hold it (no INCR transfers for dictated text).
    if (utf8.size() > max_bytes_) return std::unexpected(std::string("the text is too long for the clipboard"));
    std::unique_lock lock(mutex_);
    const std::uint64_t mine = ++requested_;
    pending_ = std::string(utf8);
    const char wake = 1;
    if (::write(wake_write_, &wake, 1) != 1) return std::unexpected(std::string("the clipboard thread is gone"));
    // Waiting releases mutex_, which take_ownership needs before it can pick up the text. The
    // count, not a flag, tells this call's answer from an earlier one.
    done_.wait(lock, [&] { return answered_ >= mine; });
    if (!answer_ok_) return std::unexpected(std::string("another client kept the CLIPBOARD selection"));
    return {};
  }

 private:
  X11Clipboard(Display* display, int wake_read, int wake_write)
      : display_(display), wake_read_(wake_read), wake_write_(wake_write) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    // server_time blocks until a PropertyNotify for this window arrives, so this mask must be
    // selected before the thread starts.
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    text_ = XInternAtom(display_, "TEXT", False);
    stamp_ = XInternAtom(display_, "CORVANE_CLIPBOARD_TIME", False);
    long request_units = XExtendedMaxRequestSize(display_);
    if (request_units == 0) request_units = XMaxRequestSize(display_);
    // Request sizes count 4-byte units; 1024 bytes are kept back for the request's own header.
    // With 65535 units the limit is 65535 * 4 - 1024 = 261116 bytes.
    max_bytes_ = static_cast<std::size_t>(request_units) * 4 - 1024;
    XFlush(display_);
    // Started last, since run uses the atoms and the window; from here on only that thread may
    // touch display_.
    std::thread([this] { run(); }).detach();
  }

  // The server's time now, from a zero-length append to our own window.
  Time server_time() {
    XChangeProperty(display_, window_, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    XWindowEvent(display_, window_, PropertyChangeMask, &e);
    return e.xproperty.time;
  }

  void take_ownership() {
    std::string text;
    std::uint64_t mine;
    {
      std::lock_guard lock(mutex_);
      text = std::move(pending_);
      mine = requested_;
    }
    // A real server time rather than CurrentTime, so that answer can compare it with the times in
    // requests.
    const Time when = server_time();
    XSetSelectionOwner(display_, clipboard_, window_, when);
    // XSetSelectionOwner reports no failure, so the owner is read back to learn whether the claim
    // held.
    const bool ok = XGetSelectionOwner(display_, clipboard_) == window_;
    XFlush(display_);
    if (ok) {
      owned_ = std::move(text);
      owned_since_ = when;
    }
    std::lock_guard lock(mutex_);
    answered_ = mine;
    answer_ok_ = ok;
    done_.notify_all();
  }

  void answer(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = r.display;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    // Obsolete clients name no property: the target is the property then.
    const Atom property = r.property == None ? r.target : r.property;
    // A reply whose property is None tells the requestor it was refused; it stays so unless a
    // branch below has written the data.
    reply.property = None;
    // A request stamped before the claim was meant for the previous owner and is refused;
    // CurrentTime carries no real time and is accepted.
    const bool ours = owned_ && r.selection == clipboard_ &&
                      (r.time == CurrentTime || r.time >= owned_since_);
    if (ours && r.target == targets_) {
      const Atom list[] = {targets_, utf8_, XA_STRING, text_};
      XChangeProperty(display_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), 4);
      reply.property = property;
    } else if (ours && (r.target == utf8_ || r.target == text_)) {
      // TEXT lets the owner choose the encoding, so the property's type is UTF8_STRING for both
      // targets.
      XChangeProperty(display_, r.requestor, property, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(owned_->data()), static_cast<int>(owned_->size()));
      reply.property = property;
    } else if (ours && r.target == XA_STRING) {
      const std::string latin1 = to_latin1(*owned_);
      XChangeProperty(display_, r.requestor, property, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(latin1.data()), static_cast<int>(latin1.size()));
      reply.property = property;
    }
    XSendEvent(display_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  void run() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    for (;;) {
      // Xlib may already have read events into its own queue, for example during the round trips
      // in take_ownership. poll cannot see those, so the queue must be emptied before sleeping.
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == SelectionRequest) answer(e.xselectionrequest);
        else if (e.type == SelectionClear && e.xselectionclear.selection == clipboard_) owned_.reset();
      }
      // A failed poll, such as one interrupted by a signal, leaves revents unusable, so the loop
      // starts over.
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char drained[64];
        (void)::read(wake_read_, drained, sizeof drained);
        take_ownership();
      }
    }
  }

  Display* display_;
  int wake_read_, wake_write_;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, utf8_ = 0, text_ = 0, stamp_ = 0;
  std::size_t max_bytes_ = 0;
  // The owner thread's own.
  std::optional<std::string> owned_;
  Time owned_since_ = CurrentTime;
  // Between set_text and the owner thread.
  std::mutex mutex_;
  std::condition_variable done_;
  std::string pending_;
  std::uint64_t requested_ = 0, answered_ = 0;
  bool answer_ok_ = false;
};

// Shares the process-wide owner; never destroyed, as its thread never ends.
class SharedClipboard : public Clipboard {
 public:
  explicit SharedClipboard(X11Clipboard* owner) : owner_(owner) {}
  std::expected<void, std::string> set_text(std::string_view utf8) override { return owner_->set_text(utf8); }

 private:
  X11Clipboard* owner_;
};

}  // namespace

// The lock keeps two first callers from opening two owners. A failed open leaves owner null, so a
// later call tries again.
std::expected<std::shared_ptr<Clipboard>, std::string> x11_clipboard() {
  static std::mutex mutex;
  static X11Clipboard* owner = nullptr;
  std::lock_guard lock(mutex);
  if (!owner) {
    auto opened = X11Clipboard::open();
    if (!opened) return std::unexpected(opened.error());
    owner = *opened;
  }
  return std::make_shared<SharedClipboard>(owner);
}

}  // namespace fw::platform
