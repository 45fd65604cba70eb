#pragma once
// The one table of IPC commands. Each area registers its own commands into it
// (`<area>::register_commands(CommandTable&, ...)`); the dispatcher routes by exact name.

#include <algorithm>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace larkspur::ipc {

using Json = nlohmann::json;

// How a channel that writes its messages into a script of the page hands one over.
enum class TextForm {
  // The text itself, as the script's literal of the value.
  literal,
  // A string holding the text, which the page parses as JSON: for a value whose literal the
  // page's engine would read otherwise ("__proto__" as a name sets the object's prototype, and
  // twice is a syntax error) or refuse (its parser recurses, so deep nesting runs out of stack).
  parsed,
};

// Messages gathered to be sent together, each the text of one valid JSON value. Its room is
// kept from one use to the next.
class TextBatch {
 public:
  void add(std::string_view json_text, TextForm form = TextForm::literal) {
    joined_ += json_text;
    ends_.push_back(joined_.size());
    if (form == TextForm::parsed) parsed_.push_back(ends_.size() - 1);
  }
  void clear() {
    joined_.clear();
    ends_.clear();
    parsed_.clear();
  }
  bool empty() const { return ends_.empty(); }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(joined_).substr(begin, ends_[i] - begin);
  }
  // Every message goes as its literal: the common case, which needs no look at each.
  bool all_literal() const { return parsed_.empty(); }
  TextForm form(std::size_t i) const {
    return std::binary_search(parsed_.begin(), parsed_.end(), i) ? TextForm::parsed
                                                                 : TextForm::literal;
  }

 private:
  std::string joined_;
  std::vector<std::size_t> ends_;
  // The messages of the parsed form, in ascending order: nearly always none.
  std::vector<std::size_t> parsed_;
};

// A channel the front end passed as an argument. Messages reach the page in the order sent.
class Channel {
 public:
  virtual ~Channel() = default;
  // Any thread. Silently dropped once the page that made the channel is gone.
  virtual void send(Json message) = 0;
  // The same for a message given as the text of one valid JSON value, which reaches the page
  // with its members in the text's order (a Json value keeps them sorted by name). The default
  // sends the parsed value.
  virtual void send_text(std::string_view json_text) { send(Json::parse(json_text)); }
  // The same for a message that `write` appends, as the text of one valid JSON value, to the
  // string it is given: a channel that queues text lets it write where the message waits, with
  // no string of its own. `write` must not send to a channel itself.
  virtual void send_written(const std::function<void(std::string&)>& write) {
    std::string text;
    write(text);
    send_text(text);
  }
  // Whether what send_written writes goes into a script the page runs as it stands, so that it
  // may also be a script's literal with the script's own escapes (store::append_script_string)
  // rather than only JSON text.
  virtual bool runs_written_as_script() const { return false; }
  // The messages of a batch, in order: a channel that queues them takes them all at once, and
  // one that writes them into a script honours each message's form (the default sends each as
  // its text, whatever its form). Each is tried even when one before it fails; the first failure
  // is thrown at the end.
  virtual void send_batch(const TextBatch& batch) {
    std::exception_ptr failure;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      try {
        send_text(batch[i]);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  }
};
using ChannelPtr = std::shared_ptr<Channel>;

// Turns a channel argument (the object the page sent) into a Channel; nullptr when it is not one.
using ChannelResolver = std::function<ChannelPtr(const Json&)>;

// A command's answer, or its error: a text for nearly every command, an object for a few.
using CommandResult = std::expected<Json, Json>;

// The arguments of one invocation, read with the shell's own error texts:
// "command {} missing required key {}" and "invalid args `{}` for command `{}`: {}".
class Args {
 public:
  Args(std::string command, Json args, ChannelResolver resolver = {})
      : command_(std::move(command)), args_(std::move(args)), resolver_(std::move(resolver)) {}

  const std::string& command() const { return command_; }
  const Json& raw() const { return args_; }

  // A required argument; missing is "missing required key". A present null is a value: a Json
  // argument takes it, any other type answers "invalid args".
  template <class T>
  std::expected<T, std::string> get(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::unexpected(missing(key));
    return convert<T>(key, *v);
  }

  // An optional argument; missing or null is nullopt.
  template <class T>
  std::expected<std::optional<T>, std::string> get_optional(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>();
    auto r = convert<T>(key, *v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }

  // A required channel argument.
  std::expected<ChannelPtr, std::string> channel(std::string_view key) const;

  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view why) const;

 private:
  const Json* find(std::string_view key) const;

  template <class T>
  std::expected<T, std::string> convert(std::string_view key, const Json& v) const {
    try {
      return v.get<T>();
    } catch (const Json::exception& e) {
      return std::unexpected(invalid(key, e.what()));
    }
  }

  std::string command_;
  Json args_;
  ChannelResolver resolver_;
};

// Plain commands run on the main thread and answer before they return; async ones run on the
// worker pool. main_thread commands run on the main thread and answer once, possibly later (a
// native dialog answers when the user closes it); they are added with add_main_thread.
enum class CommandKind { plain, async, main_thread };

using Handler = std::function<CommandResult(const Args&)>;

// Delivers a call's answer. Called once, from any thread.
using Answer = std::function<void(CommandResult)>;
using DeferredHandler = std::function<void(const Args&, Answer)>;

// A command's error answer: its text.
inline CommandResult command_failure(std::string text) {
  return std::unexpected(Json(std::move(text)));
}

// A handler whose stray exception becomes the command's error ("internal error: ...") instead of
// leaving the area; handlers called directly (tests, other areas) get the same answer as through
// the dispatcher.
template <class Body>
Handler guarded(Body body) {
  return [body = std::move(body)](const Args& args) -> CommandResult {
    try {
      return body(args);
    } catch (const std::exception& e) {
      return command_failure(std::string("internal error: ") + e.what());
    } catch (...) {
      return command_failure("internal error");
    }
  };
}

struct Command {
  std::string name;
  CommandKind kind;
  Handler handler;
  DeferredHandler deferred;  // set for main_thread commands only
};

class CommandTable {
 public:
  // Registers a command. A name given twice is a programming error and aborts.
  void add(std::string name, CommandKind kind, Handler handler);
  // Registers a main-thread command that answers through `Answer`, now or later.
  void add_main_thread(std::string name, DeferredHandler handler);

  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Registers an asynchronous command whose body reads an area's services, shared by its commands,
// guarded as above.
template <class Services>
void add_async(CommandTable& table, std::string name, std::shared_ptr<const Services> services,
               CommandResult (*body)(const Services&, const Args&)) {
  table.add(std::move(name), CommandKind::async,
            guarded([services = std::move(services), body](const Args& a) -> CommandResult {
              return body(*services, a);
            }));
}

}  // namespace larkspur::ipc
