/*
 * Looks up a call by command name and hands it to the runner stored for that name, and supplies
 * the argument lookups and error texts those runners use. Bindings fill one table through add, and
 * the dispatcher only reads it. Argument decoding tries the message text first when a key was
 * repeated, then falls back to the parsed payload.
 */
#include "dispatch/bindings.hpp"

#include "dispatch/dispatcher.hpp"
#include "fw/hop_trace.hpp"

namespace corvane::dispatch {
namespace detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::expected<const nlohmann::json*, std::string> lookup(const CallContext& ctx, const char* key) {
  // A bytes payload is an error even for an optional argument, because the caller checks for
  // failure before it checks for absence.
  if (std::holds_alternative<std::vector<std::uint8_t>>(ctx.payload))
    return std::unexpected(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", ctx.command, key));
  const auto& json = std::get<nlohmann::json>(ctx.payload);
  // Any other non-object payload counts as having no keys: optional arguments come out empty and
  // required ones are reported missing.
  if (!json.is_object()) return nullptr;
  auto it = json.find(key);
  // The pointer refers into the payload, which must outlive it. A key present with a JSON null
  // gives a non-null pointer, unlike an absent key.
  return it == json.end() ? nullptr : &*it;
}

std::optional<records::text_node> written_args(const std::shared_ptr<const std::string>& message) {
  if (!message) return std::nullopt;
  // Fails only past our nesting limit, one level short of the framework's:
  // such a message is then read from its value alone.
  auto tree = records::parse_text(*message);
  if (!tree || tree->k != records::kind::object) return std::nullopt;
  // A repeated "args" is read as the framework read it: the last copy.
  for (std::size_t i = tree->keys.size(); i-- > 0;)
    if (tree->keys[i] == "args")
      return tree->items[i].k == records::kind::object ? std::optional(std::move(tree->items[i])) : std::nullopt;
  return std::nullopt;
}

std::expected<const records::text_node*, std::string> written_member(const records::text_node& args, const char* key) {
  const records::text_node* found = nullptr;
  // The scan goes on past the first match to catch a second one: {"a":1,"a":2} fails for key a,
  // while a repeated key that no parameter asks for passes.
  for (std::size_t i = 0; i < args.keys.size(); ++i) {
    if (args.keys[i] != key) continue;
    if (found) return std::unexpected(fmt::format("duplicate field `{}`", key));
    found = &args.items[i];
  }
  return found;
}

std::string failure_text(std::string_view command, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("command {} failed: {}", command, ex.what());
  } catch (...) {
    return fmt::format("command {} failed", command);
  }
}

}  // namespace detail

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::sync: return "sync";
    case Kind::sync_blocking: return "sync_blocking";
    case Kind::sync_on: return "sync_on";
    case Kind::async: return "async";
    case Kind::async_on: return "async_on";
  }
  return "?";
}

void Bindings::add(std::string name, Kind kind, std::vector<ParamInfo> params, std::string reply, Runner run,
                   Decoder decode) {
  const Mode mode = kind == Kind::async || kind == Kind::async_on ? Mode::Async : Mode::Sync;
  CommandInfo info{name, mode, kind, module_, std::move(params), std::move(reply)};
  auto [it, inserted] = table_.emplace(name, Binding{std::move(info), std::move(run), std::move(decode)});
  // emplace keeps the first binding. The name was copied, not moved, above, so it is still intact
  // for this message.
  if (!inserted) throw std::logic_error("command " + name + " is bound twice");
}

const Binding* Bindings::find(const std::string& name) const {
  auto it = table_.find(name);
  return it == table_.end() ? nullptr : &it->second;
}

std::vector<CommandInfo> Bindings::surface() const {
  std::vector<CommandInfo> out;
  out.reserve(table_.size());
  // The table is a sorted map, so the list comes out in name order, not binding order.
  for (const auto& [name, binding] : table_) out.push_back(binding.info);
  return out;
}

Dispatcher::Dispatcher(std::shared_ptr<const Bindings> bindings, StateSource states)
    : bindings_(std::move(bindings)), states_(std::move(states)) {}

bool Dispatcher::operator()(fw::Invoke&& invoke) const {
  fw::hops::mark("dispatcher");
  const Binding* binding = bindings_->find(invoke.command);
  // Returns before the invoke is moved from and without replying, so the caller still holds an
  // unanswered call.
  if (!binding) return false;
  // Must come before the move below, since the source reads the invoke.
  const fw::StateRegistry* states = states_ ? states_(invoke) : nullptr;
  binding->run(std::move(invoke), states);
  return true;
}

}  // namespace corvane::dispatch
