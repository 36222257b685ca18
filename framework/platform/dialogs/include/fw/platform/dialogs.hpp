#pragma once
// Native message and file dialogs. Both calls are made on the main (GTK)
// thread and answer through `done` once the user has chosen.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw::platform {

enum class MessageKind { Info, Warning, Error };

struct MessageOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  // Button labels; the first is the affirmative one.
  std::vector<std::string> buttons{"Ok"};
};

struct OpenOptions {
  std::string title;
  std::string default_path;
  bool directory = true;
  bool multiple = false;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `done` gets the index of the chosen button, or -1 when dismissed.
  virtual void message(const MessageOptions& options, std::function<void(int)> done) = 0;
  // `done` gets the chosen paths; none when cancelled.
  virtual void open(const OpenOptions& options, std::function<void(std::vector<std::string>)> done) = 0;
};

std::shared_ptr<Dialogs> make_gtk_dialogs();

}  // namespace fw::platform
