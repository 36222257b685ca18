/*
 * Passes raw mouse button events from the X server to a handler, on a thread of its own. start()
 * creates a wake-up descriptor and the thread, then waits for run() to report through a promise
 * that the events are selected, or why not. From there run() alternates between draining Xlib's
 * queue and sleeping in poll() on the X connection and the wake-up. The destructor writes to the
 * wake-up, which ends that loop, and joins the thread.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "fw/platform/global_mouse_buttons.hpp"

namespace fw::platform {
namespace {

class XInputMouseButtons : public GlobalMouseButtons {
 public:
  ~XInputMouseButtons() override {
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      (void)::write(wake_, &one, sizeof one);
      // Joined before wake_ is closed, since run() still polls it. The handler must not destroy
      // the watcher: the thread would be joining itself.
      thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
  }

  std::expected<void, std::string> start(Handler handler) override {
    // Also refuses a second start after a timeout, as that thread is still there.
    if (thread_.joinable()) return std::unexpected(std::string("the mouse watcher is already running"));
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return std::unexpected(std::string("could not create the watcher's wake-up"));
    // Shared with the thread, because after a timeout start() returns while run() may still have
    // to set the value.
    auto started = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto result = started->get_future();
    thread_ = std::thread([this, h = std::move(handler), started]() mutable { run(std::move(h), *started); });
    // A display that does not answer must not hold the caller for long; the
    // thread is woken and joined when this watcher goes.
    if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
      return std::unexpected(std::string("the X display did not answer within 2 s"));
    auto r = result.get();
    // run() returns right after it reports a failure, so this join is short.
    if (!r) thread_.join();
    return r;
  }

 private:
  void run(Handler handler, std::promise<std::expected<void, std::string>>& started) {
    // A display of our own: the watcher never shares Xlib state with other threads.
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      started.set_value(std::unexpected(std::string("cannot open the X display")));
      return;
    }
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
      XCloseDisplay(display);
      started.set_value(std::unexpected(std::string("the X server has no XInput extension")));
      return;
    }
    int major = 2, minor = 0;
    if (XIQueryVersion(display, &major, &minor) != Success) {
      XCloseDisplay(display);
      started.set_value(std::unexpected("the X server offers XInput " + std::to_string(major) + "." +
                                        std::to_string(minor) + ", 2.0 is needed"));
      return;
    }
    // Raw button events only: no key events are ever selected.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    // Waits until the server has processed the selection, so success is not reported before the
    // events are being watched.
    XSync(display, False);
    started.set_value({});

    const int xfd = ConnectionNumber(display);
    while (true) {
      // Drained before sleeping: Xlib may already have read events into its own queue, and poll()
      // on the socket would not wake for those.
      while (XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        XGenericEventCookie* cookie = &ev.xcookie;
        // Event data that was fetched must be freed below; when XGetEventData() fails there is
        // nothing to free.
        if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie)) continue;
        if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease) {
          const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
          handler(raw->detail, cookie->evtype == XI_RawButtonPress);
        }
        XFreeEventData(display, cookie);
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_, POLLIN, 0}};
      // An interrupted poll() leaves nothing to read in fds, so the loop starts over.
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) break;
      if (fds[0].revents & (POLLHUP | POLLERR)) break;
    }
    XCloseDisplay(display);
  }

  std::thread thread_;
  int wake_ = -1;
};

}  // namespace

std::unique_ptr<GlobalMouseButtons> make_x11_global_mouse_buttons() { return std::make_unique<XInputMouseButtons>(); }

}  // namespace fw::platform
