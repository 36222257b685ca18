/*
 * Serves the page's "message" and "open" dialog calls. The arguments are read at once, the dialog
 * is posted to the host's task queue, and the call is answered later from the dialog's callback
 * through a copied responder.
 */
#include "fw/app.hpp"
#include "fw/plugins.hpp"
#include "args.hpp"

namespace fw {

namespace {

// The order of the keys is their priority. A key holding something other than text is passed over,
// and an empty result stands for none found.
std::string text_arg(const Json& args, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (args.contains(k) && args[k].is_string()) return args[k].get<std::string>();
  return {};
}

// The buttons named by the call: a preset name, a custom form or plain labels.
std::vector<std::string> buttons_of(const Json& args) {
  // Empty labels mean that the defaults apply: "YesNo" with yesButtonLabel "Save" gives "Save" and
  // "No".
  const std::string ok = text_arg(args, {"okButtonLabel", "okLabel", "yesButtonLabel"});
  const std::string cancel = text_arg(args, {"cancelButtonLabel", "cancelLabel", "noButtonLabel"});
  if (args.contains("buttons")) {
    const Json& b = args["buttons"];
    if (b.is_string()) {
      const auto s = b.get<std::string>();
      if (s == "OkCancel") return {ok.empty() ? "Ok" : ok, cancel.empty() ? "Cancel" : cancel};
      if (s == "YesNo") return {ok.empty() ? "Yes" : ok, cancel.empty() ? "No" : cancel};
      if (s == "YesNoCancel") return {"Yes", "No", "Cancel"};
    }
    if (b.is_object()) {
      // The key is not looked at: the first entry that is a text, or a list with at least one
      // text, supplies the buttons.
      for (auto& [k, v] : b.items()) {
        if (v.is_string()) return {v.get<std::string>()};
        if (v.is_array())
          if (auto out = detail::texts_of(v); !out.empty()) return out;
      }
    }
    if (b.is_array())
      if (auto out = detail::texts_of(b); !out.empty()) return out;
  }
  // Reached also when `buttons` is of no known form. The result holds at least one button on every
  // path, which the answer to a message relies on when it picks the last one.
  if (!cancel.empty()) return {ok.empty() ? "Ok" : ok, cancel};
  return {ok.empty() ? "Ok" : ok};
}

}  // namespace

DialogPlugin::DialogPlugin(std::shared_ptr<platform::Dialogs> dialogs)
    : dialogs_(dialogs ? std::move(dialogs) : platform::make_gtk_dialogs()) {}

bool DialogPlugin::handle(App& app, const std::string& function, Invoke& invoke) {
  const Json args = detail::object_args(invoke);
  Responder r = invoke.responder;
  if (function == "message") {
    platform::MessageOptions o;
    o.message = text_arg(args, {"message"});
    o.title = text_arg(args, {"title"});
    if (o.title.empty()) o.title = app.context().product_name;
    const std::string kind = text_arg(args, {"kind"});
    o.kind = kind == "error" ? platform::MessageKind::Error
             : kind == "warning" ? platform::MessageKind::Warning
                                 : platform::MessageKind::Info;
    o.buttons = buttons_of(args);
    // The task and its callback hold their own reference to the dialogs and do not capture the
    // plugin.
    auto dialogs = dialogs_;
    app.host().post([dialogs, o, r] {
      dialogs->message(o, [o, r](int chosen) {
        // Dismissing counts as the last (negative) button.
        const auto i = chosen >= 0 && chosen < static_cast<int>(o.buttons.size()) ? chosen
                                                                                  : static_cast<int>(o.buttons.size()) - 1;
        // With the buttons "Yes", "No", "Cancel", a result of -1 becomes index 2 and answers
        // "Cancel".
        r.resolve(o.buttons[i]);
      });
    });
    return true;
  }
  if (function == "open") {
    platform::OpenOptions o;
    o.title = text_arg(args, {"title"});
    o.default_path = text_arg(args, {"defaultPath"});
    o.directory = args.value("directory", false);
    o.multiple = args.value("multiple", false);
    auto dialogs = dialogs_;
    app.host().post([dialogs, o, r] {
      dialogs->open(o, [o, r](std::vector<std::string> paths) {
        // A cancelled choice answers null. With `multiple` the answer is a list even for a single
        // path; otherwise it is one path.
        if (paths.empty()) r.resolve(nullptr);
        else if (o.multiple) r.resolve(paths);
        else r.resolve(paths.front());
      });
    });
    return true;
  }
  return false;
}

}  // namespace fw
