#pragma once
// Synthetic keys on the test display through XTest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace corvane::testing {

inline void x11_key(Display* d, KeySym sym, bool down) {
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, 0);
  XFlush(d);
}

// A loaded test display can refuse a connection for a moment.
inline Display* open_test_display() {
  Display* d = nullptr;
  for (int i = 0; i < 20 && !d; ++i) {
    d = XOpenDisplay(nullptr);
    if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return d;
}

// The presses of one key the X server sends, to whichever client (a grab's
// too), its auto-repeats among them: a test holds a key until the server has
// repeated it, as a streamer's held shortcut is. A second XTest press of a key
// already down is no repeat: the server passes it to no client.
class KeyPressRecord {
 public:
  explicit KeyPressRecord(KeyCode code) : code_(code), control_(open_test_display()), data_(open_test_display()) {
    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = KeyPress;
    range->device_events.last = KeyPress;
    XRecordClientSpec all = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &all, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    XRecordEnableContextAsync(data_, context_, &KeyPressRecord::heard, reinterpret_cast<XPointer>(this));
    // Recording from here on: the server says so before any event it records.
    while (!started_) XRecordProcessReplies(data_);
  }
  ~KeyPressRecord() {
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    XRecordProcessReplies(data_);
    XRecordFreeContext(control_, context_);
    XCloseDisplay(data_);
    XCloseDisplay(control_);
  }
  KeyPressRecord(const KeyPressRecord&) = delete;
  KeyPressRecord& operator=(const KeyPressRecord&) = delete;

  int presses() {
    XRecordProcessReplies(data_);
    return presses_;
  }

 private:
  static void heard(XPointer self, XRecordInterceptData* data) {
    auto* r = reinterpret_cast<KeyPressRecord*>(self);
    if (data->category == XRecordStartOfData) r->started_ = true;
    // A recorded event is the wire's: its type, then the key's code.
    if (data->category == XRecordFromServer && (data->data[0] & 0x7f) == KeyPress && data->data[1] == r->code_)
      ++r->presses_;
    XRecordFreeData(data);
  }
  KeyCode code_;
  Display* control_;
  Display* data_;
  XRecordContext context_ = 0;
  bool started_ = false;
  int presses_ = 0;
};

}  // namespace corvane::testing
