#include "bridge_protocol.hpp"

#include "fw/invoke_message.hpp"

namespace fw::detail {
namespace {

std::string member_text(const Json& msg, const char* key) {
  const auto it = msg.find(key);
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether the message's `key` is the text `want`, read in place.
bool member_is(const Json& msg, const char* key, std::string_view want) {
  const auto it = msg.find(key);
  return it != msg.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

}  // namespace

BridgeMessage read_bridge_message(JSCValue* value, std::string_view token, std::string_view origin,
                                  bool from_app_page) {
  InvokeMessage parsed;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    parsed = parse_invoke_message(text ? text : "");
    g_free(text);
  }
  Json& msg = parsed.value;
  BridgeMessage out;
  const bool trusted =
      msg.is_object() && member_is(msg, "token", token) && member_is(msg, "origin", origin) && from_app_page;
  if (!trusted) {
    out.kind = BridgeMessage::Kind::Refused;
    return out;
  }
  if (member_is(msg, "kind", "ready")) {
    out.kind = BridgeMessage::Kind::Ready;
    return out;
  }
  const auto cmd = msg.find("cmd");
  if (!member_is(msg, "kind", "invoke") || cmd == msg.end() || !cmd->is_string()) return out;
  if (!parsed.too_deep.empty()) {
    out.kind = BridgeMessage::Kind::TooDeep;
    out.too_deep = std::move(parsed.too_deep);
    return out;
  }
  out.kind = BridgeMessage::Kind::Invoke;
  out.command = std::move(cmd->get_ref<std::string&>());
  const auto args = msg.find("args");
  // The event a listen call is for; the ids an unlisten call forgets.
  if (args != msg.end() && args->is_object()) {
    if (out.command == "plugin:event|listen") out.listen_event = member_text(*args, "event");
    if (out.command == "plugin:event|unlisten")
      for (const char* key : {"eventId", "id"})
        if (auto id = args->find(key); id != args->end() && id->is_number_unsigned())
          out.unlistened.push_back(id->get<std::uint64_t>());
  }
  out.args = args != msg.end() ? std::move(*args) : Json::object();
  out.repeats_keys = std::move(parsed.repeats_keys);
  return out;
}

std::string answer_text(bool ok, const ReplyJson& value) {
  std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  text += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '}';
  return text;
}

// The answer travels as the reply's error text, a plain string that never
// meets JavaScriptCore in this process; the bridge reads it back. A reply
// value would have to be a JSCValue of WebKit's own shared context: WebKit
// serializes every reply value under that context, whichever context made the
// value, and replaces the context after ten idle seconds (so not even the
// message's own context is safe for a late answer). A value from another VM has
// its strings atomized into the shared VM's AtomString table and later freed
// under its own VM: the table keeps freed strings, and the allocator panics
// ("Alloc bit not set") or the next atomization reads freed memory.
void answer_now(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

void answer_later(WebKitScriptMessageReply* reply, const std::string& text) {
  answer_now(reply, text);
  webkit_script_message_reply_unref(reply);
}

}  // namespace fw::detail
