#pragma once
// The binding DSL: one line per command.
//
//   b.sync("greet", greet, arg<std::string>("name"));
//   b.async("connect_obs", connect_obs, arg<OBSConnectionConfig>("config"), state<AppState>);
//
// Name, mode (the method), the operation, then its parameters in declaration
// order: JSON arguments (wire key, type) and injected values (`state<T>` for
// managed state, `app_handle` for the application). Decoding, injection, the
// call and the reply follow from that line. A command starts on the
// commands' thread, one at a time in arrival order; a sync one runs there
// and replies; an async one is moved whole into a task (on the executor its
// binding names, or resuming on the runtime), which decodes, runs
// (co_awaiting an awaitable result) and replies.
#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "dispatch/commands_thread.hpp"
#include "dispatch/value_io.hpp"
#include "fw/app.hpp"
#include "fw/hop_trace.hpp"
#include "fw/ipc.hpp"
#include "fw/runtime.hpp"
#include "fw/state.hpp"
#include "storage/writer.hpp"

namespace corvane::dispatch {

enum class Mode { Sync, Async };
// Which binding a command was bound with: where it runs, which the surface
// test compares with the command list.
enum class Kind { sync, sync_blocking, sync_on, async, async_on };
const char* kind_name(Kind kind);

// ---- parameter descriptors --------------------------------------------------

template <class T>
struct Arg {
  const char* key;
};
template <class T>
constexpr Arg<T> arg(const char* key) {
  return {key};
}

template <class T>
struct State {};
template <class T>
inline constexpr State<T> state{};

struct AppHandle {};
inline constexpr AppHandle app_handle{};

// ---- type labels for the registered surface ----------------------------------

template <class T>
struct TypeLabel {
  static std::string get() {
    if constexpr (records::described<T>) {
      auto mapping = json_mapping(records::tag<T>{});
      if constexpr (requires { mapping.expect; }) {
        std::string_view expect = mapping.expect;
        if (expect.starts_with("struct ")) expect.remove_prefix(7);
        return fmt::format("record `{}`", expect);
      } else if constexpr (requires { mapping.names; mapping.name; }) {
        return fmt::format("a `{}` name (text)", mapping.name);
      }
    }
    return "record";
  }
};
template <> struct TypeLabel<std::string> { static std::string get() { return "text"; } };
template <> struct TypeLabel<bool> { static std::string get() { return "bool"; } };
template <> struct TypeLabel<std::uint8_t> { static std::string get() { return "8-bit unsigned integer"; } };
template <> struct TypeLabel<std::uint16_t> { static std::string get() { return "16-bit unsigned integer"; } };
template <> struct TypeLabel<std::uint32_t> { static std::string get() { return "32-bit unsigned integer"; } };
template <> struct TypeLabel<std::uint64_t> { static std::string get() { return "64-bit unsigned integer"; } };
template <> struct TypeLabel<std::int32_t> { static std::string get() { return "32-bit signed integer"; } };
template <> struct TypeLabel<std::int64_t> { static std::string get() { return "64-bit signed integer"; } };
template <> struct TypeLabel<float> { static std::string get() { return "32-bit float"; } };
template <> struct TypeLabel<double> { static std::string get() { return "64-bit float"; } };
template <> struct TypeLabel<nlohmann::json> { static std::string get() { return "any JSON value"; } };
template <class T>
struct TypeLabel<std::optional<T>> {
  static std::string get() { return "optional " + TypeLabel<T>::get(); }
};
template <class T>
struct TypeLabel<std::vector<T>> {
  static std::string get() { return "list of " + TypeLabel<T>::get(); }
};
template <class T>
struct TypeLabel<std::map<std::string, T>> {
  static std::string get() { return "JSON object of " + TypeLabel<T>::get(); }
};
template <>
struct TypeLabel<std::vector<nlohmann::json>> {
  static std::string get() { return "list of any JSON values"; }
};

// What a command answers, as the command list writes it: the value's label,
// ", or an error text" when it can fail, "nothing" for no value.
template <class R>
struct ReplyLabel {
  static std::string get() { return TypeLabel<R>::get(); }
};
template <>
struct ReplyLabel<void> {
  static std::string get() { return "nothing"; }
};
template <class T>
struct ReplyLabel<std::optional<T>> {
  static std::string get() { return ReplyLabel<T>::get() + " or null"; }
};
template <class T, class E>
struct ReplyLabel<std::expected<T, E>> {
  static std::string get() { return ReplyLabel<T>::get() + ", or an error text"; }
};
template <class T>
struct ReplyLabel<boost::asio::awaitable<T>> : ReplyLabel<T> {};
template <class R>
struct ReplyLabel<storage::after_write<R>> : ReplyLabel<R> {};
template <>
struct ReplyLabel<storage::pending_write> : ReplyLabel<storage::write_result> {};

// What one command declares, for the surface check and for tooling.
struct ParamInfo {
  std::string key;   // empty for an injected value
  std::string type;  // the argument's type, or the injected value ("AppState", "application handle")
};

struct CommandInfo {
  std::string name;
  Mode mode = Mode::Sync;
  Kind kind = Kind::sync;
  std::string module;
  std::vector<ParamInfo> params;
  std::string reply;  // ReplyLabel of what the operation returns
};

namespace detail {

// Where the dispatcher found the call.
struct CallContext {
  const std::string& command;
  const fw::Payload& payload;
  fw::App* app;
  const fw::StateRegistry* states;  // the app's registry, or the fallback given to the dispatcher
  // The arguments as written, when the message gave a key twice somewhere:
  // the payload kept only the last copy of each repeated key.
  const records::text_node* written_args = nullptr;
};

// The arguments object of a message that repeated a key, as written; none
// when the message kept no text or its arguments are not an object.
std::optional<records::text_node> written_args(const std::shared_ptr<const std::string>& message);

// The one member `key` of the arguments as written, none when absent, or the
// "duplicate field" detail when it is given twice.
std::expected<const records::text_node*, std::string> written_member(const records::text_node& args, const char* key);

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// The raw member for `key` in the payload: the value, null when absent, or the rejection text.
std::expected<const nlohmann::json*, std::string> lookup(const CallContext& ctx, const char* key);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_awaitable : std::false_type {};
template <class T>
struct is_awaitable<boost::asio::awaitable<T>> : std::true_type {};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// An injected managed value: binds to `T&` or `std::shared_ptr<T>` parameters.
template <class T>
struct Injected {
  std::shared_ptr<T> ptr;
  operator T&() const { return *ptr; }
  operator std::shared_ptr<T>() const { return ptr; }
};

struct AppRef {
  fw::App* app;
  operator fw::App&() const { return *app; }
  operator fw::App*() const { return app; }
};

template <class P>
struct Obtained;
template <class T>
struct Obtained<Arg<T>> {
  using type = T;
};
template <class T>
struct Obtained<State<T>> {
  using type = Injected<T>;
};
template <>
struct Obtained<AppHandle> {
  using type = AppRef;
};

template <class T>
std::expected<T, std::string> obtain(const Arg<T>& a, const CallContext& ctx) {
  if (ctx.written_args) {
    auto written = written_member(*ctx.written_args, a.key);
    if (!written) return std::unexpected(invalid_args(a.key, ctx.command, written.error()));
    if (*written) {
      auto value = io::read_tree<T>(**written);
      if (!value) return std::unexpected(invalid_args(a.key, ctx.command, value.error()));
      return std::move(*value);
    }
  }
  auto member = lookup(ctx, a.key);
  if (!member) return std::unexpected(invalid_args(a.key, ctx.command, member.error()));
  if (!*member) {
    if constexpr (is_optional<T>::value) return T{};
    else
      return std::unexpected(
          invalid_args(a.key, ctx.command, fmt::format("command {} missing required key {}", ctx.command, a.key)));
  } else {
    auto value = io::read_value<T>(**member);
    if (!value) return std::unexpected(invalid_args(a.key, ctx.command, value.error()));
    return std::move(*value);
  }
}

template <class T>
std::expected<Injected<T>, std::string> obtain(const State<T>&, const CallContext& ctx) {
  std::shared_ptr<T> value = ctx.states ? ctx.states->template try_get<T>() : nullptr;
  if (!value) return std::unexpected(fmt::format("state {} is not managed", typeid(T).name()));
  return Injected<T>{std::move(value)};
}

inline std::expected<AppRef, std::string> obtain(const AppHandle&, const CallContext& ctx) {
  if (!ctx.app) return std::unexpected(std::string("no application handle for command ") + ctx.command);
  return AppRef{ctx.app};
}

// Every parameter in declaration order; the first failure stops the rest.
template <class... P>
std::expected<std::tuple<typename Obtained<P>::type...>, std::string> obtain_all(const std::tuple<P...>& params,
                                                                                 const CallContext& ctx) {
  std::tuple<std::optional<typename Obtained<P>::type>...> slots;
  std::string error;
  bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto v = obtain(std::get<I>(params), ctx);
      if (!v) {
        error = std::move(v.error());
        return false;
      }
      std::get<I>(slots).emplace(std::move(*v));
      return true;
    }() && ...);
  }(std::index_sequence_for<P...>{});
  if (!ok) return std::unexpected(std::move(error));
  return std::apply([](auto&... s) { return std::tuple<typename Obtained<P>::type...>(std::move(*s)...); }, slots);
}

template <class T>
struct is_arg : std::false_type {};
template <class T>
struct is_arg<Arg<T>> : std::true_type {};

// Decodes the JSON arguments as the call would, injecting and calling nothing.
template <class... P>
std::optional<std::string> decode_args(const std::tuple<P...>& params, const CallContext& ctx) {
  std::optional<std::string> error;
  std::apply(
      [&](const auto&... p) {
        (void)([&](const auto& one) {
          if constexpr (is_arg<std::remove_cvref_t<decltype(one)>>::value) {
            auto v = obtain(one, ctx);
            if (!v) {
              error = std::move(v.error());
              return false;
            }
          }
          return true;
        }(p) && ...);
      },
      params);
  return error;
}

template <class E>
std::string error_text(E&& e) {
  if constexpr (std::is_convertible_v<E, std::string>) return std::string(std::forward<E>(e));
  else return fmt::format("{}", e);
}

// The reply for one operation result. One that reports a file write is
// completed when the writer is done with it, on the writer's thread: the
// command's thread has gone on meanwhile.
template <class R>
void reply(const fw::Responder& responder, R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<V, storage::pending_write>) {
    reply(responder, result.reply());
  } else if constexpr (storage::is_after_write<V>::value) {
    result.write.then([responder, finish = std::move(result.finish)](const storage::write_result& written) {
      try {
        reply(responder, finish(written));
      } catch (const std::exception& e) {
        responder.reject(e.what());
      }
    });
  } else if constexpr (is_expected<V>::value) {
    if (!result) {
      responder.reject(error_text(std::move(result).error()));
    } else if constexpr (std::is_void_v<typename V::value_type>) {
      responder.resolve(nullptr);
    } else {
      responder.resolve(io::write_ordered(*std::forward<R>(result)));
    }
  } else {
    responder.resolve(io::write_ordered(std::forward<R>(result)));
  }
}

std::string failure_text(std::string_view command, std::exception_ptr e);

template <class Op, class Values>
decltype(auto) call(const Op& op, Values&& values) {
  return std::apply([&](auto&&... v) -> decltype(auto) { return std::invoke(op, std::move(v)...); }, values);
}

// Calls a plain (not awaitable) operation and replies: null for no result.
template <class Op, class Values>
void call_and_reply(const fw::Responder& responder, const Op& op, Values&& values) {
  if constexpr (std::is_void_v<decltype(call(op, std::move(values)))>) {
    call(op, std::move(values));
    responder.resolve(nullptr);
  } else {
    reply(responder, call(op, std::move(values)));
  }
}

template <class Op, class... P>
void run_sync(const Op& op, const std::tuple<P...>& params, fw::Invoke& invoke, const fw::StateRegistry* states) {
  try {
    const auto written = written_args(invoke.repeats_keys);
    CallContext ctx{invoke.command, invoke.payload, invoke.app, states, written ? &*written : nullptr};
    auto values = obtain_all(params, ctx);
    if (!values) {
      invoke.responder.reject(values.error());
      return;
    }
    call_and_reply(invoke.responder, op, std::move(*values));
  } catch (...) {
    invoke.responder.reject(failure_text(invoke.command, std::current_exception()));
  }
}

// A reply kept back until the writes a command's reads saw on their way
// have landed; forwarded to the caller's responder once let go.
class HeldReply {
 public:
  explicit HeldReply(fw::Responder to) : to_(std::move(to)) {}
  // What the command answers into.
  static fw::Responder holder(const std::shared_ptr<HeldReply>& held, const std::string& command) {
    return fw::Responder(std::make_shared<fw::ReplySlot>(
        command, [held](bool ok, fw::ReplyJson value) { held->put(ok, std::move(value)); }));
  }
  // Whether the command has answered (into this holder) already.
  bool answered() {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }
  void let_go() {
    std::optional<std::pair<bool, fw::ReplyJson>> now;
    {
      std::lock_guard lock(mutex_);
      let_go_ = true;
      now = std::exchange(value_, std::nullopt);
    }
    if (now) send(std::move(*now));
  }

 private:
  void put(bool ok, fw::ReplyJson value) {
    {
      std::lock_guard lock(mutex_);
      if (!let_go_) {
        value_.emplace(ok, std::move(value));
        return;
      }
    }
    send({ok, std::move(value)});
  }
  void send(std::pair<bool, fw::ReplyJson> reply) const {
    if (reply.first) to_.resolve(std::move(reply.second));
    else to_.reject(std::move(reply.second));
  }
  fw::Responder to_;
  std::mutex mutex_;
  bool let_go_ = false;
  std::optional<std::pair<bool, fw::ReplyJson>> value_;
};

// Answers a command so that no reply lists a change that is not on disk or
// on its way there for sure: `attempt(invoke)` runs it once and answers into
// the invoke's responder; when it answered there and then having only read
// documents with writes on their way, its answer is held until those writes
// have landed, and when one of them was refused it runs again through `post`
// (after the kept copies went back) and answers what that run reads. A
// command that queues a write reports that write instead; one that goes on
// elsewhere (an awaitable that suspended) answers as it ends. Never waits:
// the thread goes on to the next command at once.
template <class Attempt, class Post>
void answer_landed(const std::shared_ptr<fw::Invoke>& invoke, const Attempt& attempt, const Post& post,
                   std::optional<fw::Responder> caller = std::nullopt) {
  // The invoke answers into a holder; one attempt at a time uses it.
  if (!caller) caller = invoke->responder;
  auto held = std::make_shared<HeldReply>(*caller);
  invoke->responder = HeldReply::holder(held, invoke->command);
  storage::read_watch reads;
  attempt(*invoke);
  if (!reads.waits() || !held->answered()) return held->let_go();
  reads.when_landed([held, invoke, attempt, post, caller = *caller](bool landed) {
    if (landed) return held->let_go();
    post([invoke, attempt, post, caller] { answer_landed(invoke, attempt, post, caller); });
  });
}

// On `ex` (a worker, or where the binding starts it): decodes, then calls a
// plain operation and replies, or launches an awaitable one on `ex`, whose
// end replies on the thread it ended on.
template <class Op, class... P>
void run_async(const std::shared_ptr<const Op>& op, const std::tuple<P...>& params, fw::Invoke& invoke,
               const fw::StateRegistry* states, const boost::asio::any_io_executor& ex) {
  fw::hops::mark("command started");
  try {
    auto values = [&] {
      const auto written = written_args(invoke.repeats_keys);
      CallContext ctx{invoke.command, invoke.payload, invoke.app, states, written ? &*written : nullptr};
      return obtain_all(params, ctx);
    }();
    if (!values) {
      invoke.responder.reject(values.error());
      return;
    }
    if constexpr (is_awaitable<decltype(call(*op, std::move(*values)))>::value) {
      // The body holds the operation: a coroutine lambda's frame refers to it until it ends.
      fw::launch_here(
          ex,
          [op, values = std::move(*values)]() mutable { return call(*op, std::move(values)); },
          [responder = invoke.responder, command = invoke.command](std::exception_ptr failure, auto&&... result) {
            try {
              if (failure) std::rethrow_exception(failure);
              if constexpr (sizeof...(result) == 0) responder.resolve(nullptr);
              else reply(responder, std::move(result)...);
            } catch (...) {
              responder.reject(failure_text(command, std::current_exception()));
            }
          });
    } else {
      call_and_reply(invoke.responder, *op, std::move(*values));
    }
  } catch (...) {
    invoke.responder.reject(failure_text(invoke.command, std::current_exception()));
  }
}

inline ParamInfo describe(const AppHandle&) { return {"", "application handle"}; }
template <class T>
ParamInfo describe(const Arg<T>& a) {
  return {a.key, TypeLabel<T>::get()};
}
template <class T>
ParamInfo describe(const State<T>&) {
  if constexpr (requires { T::kStateName; }) return {"", T::kStateName};
  else return {"", typeid(T).name()};
}

// Where an async command starts by default: a worker of the runtime. Called
// on a worker (the driver reads its input there), the command starts in
// place: a job deferred instead is as likely to wake another worker as not.
struct OnRuntime {
  template <class Job>
  void operator()(Job job) const {
    auto ex = fw::Runtime::global().executor();
    boost::asio::dispatch(ex, [job = std::move(job), ex]() mutable { job(ex); });
  }
};

// Where an async command starts: the commands' thread; it resumes on the
// runtime after it suspends.
struct OnCommands {
  template <class Job>
  void operator()(Job job) const {
    auto shared = std::make_shared<Job>(std::move(job));
    post_command([shared] { (*shared)(fw::Runtime::global().executor()); });
  }
};

}  // namespace detail

using Runner = std::function<void(fw::Invoke&&, const fw::StateRegistry*)>;
// The argument decoding of a call on its own: the rejection text, or nothing
// when every argument decodes. For fuzzing and tooling; no side effects.
using Decoder = std::function<std::optional<std::string>(const std::string& command, const fw::Payload& payload)>;

struct Binding {
  CommandInfo info;
  Runner run;
  Decoder decode;
};

class Bindings {
 public:
  // The module the next bindings belong to (set by the generated collector).
  void set_module(std::string module) { module_ = std::move(module); }

  // Runs on the commands' thread (dispatch/commands_thread.hpp), in arrival
  // order; one that reports its file write answers a storage::after_write,
  // which replies once the writer is done.
  template <class Op, class... P>
  void sync(std::string name, Op op, P... params) {
    auto tuple = std::make_tuple(params...);
    add(std::move(name), Kind::sync, describe_all(params...), reply_label<Op, P...>(),
        [op = std::move(op), tuple](fw::Invoke&& invoke, const fw::StateRegistry* states) {
          auto owned = std::make_shared<fw::Invoke>(std::move(invoke));
          const auto attempt = [op, tuple, states](fw::Invoke& once) { detail::run_sync(op, tuple, once, states); };
          post_command([owned, attempt] { detail::answer_landed(owned, attempt, &post_command); });
        },
        decoder(tuple));
  }

  // A synchronous command that lasts long (a whole utterance): it replies
  // the same way, but runs on the blocking pool, so the commands' thread
  // is not held while it works.
  template <class Op, class... P>
  void sync_blocking(std::string name, Op op, P... params) {
    sync_posted(fw::Runtime::global().blocking_pool().get_executor(), Kind::sync_blocking, std::move(name),
                std::move(op), params...);
  }
  // The same on a pool of its own (speech has one).
  template <class Op, class... P>
  void sync_on(boost::asio::thread_pool& pool, std::string name, Op op, P... params) {
    sync_posted(pool.get_executor(), Kind::sync_on, std::move(name), std::move(op), params...);
  }

  // Starts on the commands' thread, in arrival order with the sync
  // commands: a plain operation runs there whole; an awaitable one runs
  // there up to its first suspension (the file work a command does first,
  // up to `co_await write.result()`) and goes on on a worker of the runtime.
  template <class Op, class... P>
  void async(std::string name, Op op, P... params) {
    async_started(detail::OnCommands{}, Kind::async, std::move(name), std::move(op), params...);
  }

  // The same, started by `start(job)`, which calls `job(executor)` once, on
  // the executor the command is to run on (a request's connection, which then
  // sends with no hop). Only for operations that block nowhere: they hold
  // that executor's other work while they run.
  template <class Start, class Op, class... P>
  void async_on(Start start, std::string name, Op op, P... params) {
    async_started(std::move(start), Kind::async_on, std::move(name), std::move(op), params...);
  }

  const Binding* find(const std::string& name) const;
  std::vector<CommandInfo> surface() const;
  std::size_t size() const { return table_.size(); }

 private:
  template <class Start, class Op, class... P>
  void async_started(Start start, Kind kind, std::string name, Op op, P... params) {
    auto tuple = std::make_tuple(params...);
    add(std::move(name), kind, describe_all(params...), reply_label<Op, P...>(),
        [start = std::move(start), op = std::make_shared<const Op>(std::move(op)), tuple](
            fw::Invoke&& invoke, const fw::StateRegistry* states) {
          start([op, tuple, invoke = std::move(invoke), states](const boost::asio::any_io_executor& ex) mutable {
            // One that runs whole here (a plain operation, an awaitable that
            // never suspends) has its reads answered as a sync command's are.
            const auto attempt = [op, tuple, states, ex](fw::Invoke& once) {
              detail::run_async(op, tuple, once, states, ex);
            };
            const auto post = [ex](std::function<void()> job) { boost::asio::post(ex, std::move(job)); };
            detail::answer_landed(std::make_shared<fw::Invoke>(std::move(invoke)), attempt, post);
          });
        },
        decoder(tuple));
  }
  template <class Executor, class Op, class... P>
  void sync_posted(Executor ex, Kind kind, std::string name, Op op, P... params) {
    auto tuple = std::make_tuple(params...);
    add(std::move(name), kind, describe_all(params...), reply_label<Op, P...>(),
        [ex, op = std::move(op), tuple](fw::Invoke&& invoke, const fw::StateRegistry* states) {
          auto owned = std::make_shared<fw::Invoke>(std::move(invoke));
          const auto post = [ex](std::function<void()> job) { boost::asio::post(ex, std::move(job)); };
          const auto attempt = [op, tuple, states](fw::Invoke& once) { detail::run_sync(op, tuple, once, states); };
          post([owned, attempt, post] { detail::answer_landed(owned, attempt, post); });
        },
        decoder(tuple));
  }
  template <class Op, class... P>
  static std::string reply_label() {
    using Values = std::tuple<typename detail::Obtained<P>::type...>;
    using R = std::remove_cvref_t<decltype(detail::call(std::declval<const Op&>(), std::declval<Values>()))>;
    return ReplyLabel<R>::get();
  }
  template <class... P>
  static std::vector<ParamInfo> describe_all(const P&... params) {
    return {detail::describe(params)...};
  }
  template <class... P>
  static Decoder decoder(const std::tuple<P...>& params) {
    return [params](const std::string& command, const fw::Payload& payload) {
      return detail::decode_args(params, detail::CallContext{command, payload, nullptr, nullptr});
    };
  }
  void add(std::string name, Kind kind, std::vector<ParamInfo> params, std::string reply, Runner run, Decoder decode);

  std::string module_;
  std::map<std::string, Binding, std::less<>> table_;
};

}  // namespace corvane::dispatch
