/*
 * Turns commands from the front end into calls on Desktop. Each handler reads its arguments,
 * answers with an error text if one is malformed, and otherwise fills a request structure or calls
 * Desktop directly. Dialog commands answer later, from the callback that Desktop runs when the
 * user is done, while window and notification commands return their result at once. Handlers that
 * use Desktop hold a reference to it, so it must outlive the command table's use.
 */
#include "shell/shell_commands.hpp"

namespace larkspur::shell {

namespace {

using ipc::Answer;
using ipc::Args;
using ipc::CommandKind;
using ipc::CommandResult;

// Reads a list such as [{"name": "Text", "extensions": ["txt", "md"]}]. An absent list gives no
// filters, while one malformed entry rejects the whole list.
std::expected<std::vector<FileFilter>, std::string> read_filters(const Args& args) {
  auto raw = args.get_optional<ipc::Json>("filters");
  if (!raw) return std::unexpected(raw.error());
  std::vector<FileFilter> out;
  // Two layers: `raw` itself fails when the argument can't be read, and the optional inside it is
  // empty when the argument was not given.
  if (!*raw) return out;
  if (!(*raw)->is_array()) return std::unexpected(args.invalid("filters", "expected an array"));
  for (const auto& f : **raw) {
    // The contains() tests must come before the lookups, since operator[] on a const object may
    // not be asked for a missing key.
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
        !f.contains("extensions") || !f["extensions"].is_array())
      return std::unexpected(args.invalid("filters", "expected {name, extensions}"));
    FileFilter filter{f["name"].get<std::string>(), {}};
    for (const auto& e : f["extensions"]) {
      if (!e.is_string()) return std::unexpected(args.invalid("filters", "expected text"));
      filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// The fallback stands in only for an absent argument; one that can't be read as T is an error and
// is not replaced.
template <class T>
std::expected<T, std::string> optional_or(const Args& args, std::string_view key, T fallback) {
  auto v = args.get_optional<T>(key);
  if (!v) return std::unexpected(v.error());
  return v->value_or(std::move(fallback));
}

CommandResult fail(std::string text) {
  return std::unexpected(ipc::Json(std::move(text)));
}

}  // namespace

void register_window_commands(ipc::CommandTable& table, Desktop& desktop) {
  table.add("plugin:window|request_user_attention", CommandKind::plain,
            [&desktop](const Args& args) -> CommandResult {
              auto value = optional_or<std::string>(args, "value", "informational");
              if (!value) return fail(value.error());
              // Only the exact text "critical" raises the urgency; other texts count as
              // informational.
              desktop.request_attention("main", *value == "critical");
              return nullptr;
            });
}

void register_dialog_commands(ipc::CommandTable& table, Desktop& desktop) {
  table.add_main_thread("plugin:dialog|open", [&desktop](const Args& args, Answer answer) {
    OpenDialog d;
    auto multiple = optional_or(args, "multiple", false);
    auto directory = optional_or(args, "directory", false);
    auto title = optional_or<std::string>(args, "title", "");
    auto path = optional_or<std::string>(args, "defaultPath", "");
    auto filters = read_filters(args);
    // Every argument is read first, then the first failure in this order is reported. The values
    // below may be dereferenced only because this loop found no error.
    for (const auto* e :
         {multiple ? nullptr : &multiple.error(), directory ? nullptr : &directory.error(),
          title ? nullptr : &title.error(), path ? nullptr : &path.error(),
          filters ? nullptr : &filters.error()})
      if (e) return answer(fail(*e));
    d.multiple = *multiple;
    d.directory = *directory;
    d.title = *title;
    d.default_path = *path;
    d.filters = std::move(*filters);
    // Copied out because `d` is moved away in the same call that creates the callback.
    const bool many = d.multiple;
    // `answer` is captured by copy, as the dialog may finish long after this handler has returned.
    desktop.open_dialog(std::move(d), [answer, many](std::vector<std::string> paths) {
      // No paths gives null. With "multiple" the answer is an array even for one file, ["/a.txt"];
      // without it the answer is the bare text "/a.txt".
      if (paths.empty()) return answer(nullptr);
      if (many) return answer(ipc::Json(paths));
      answer(ipc::Json(paths.front()));
    });
  });

  table.add_main_thread("plugin:dialog|save", [&desktop](const Args& args, Answer answer) {
    auto title = optional_or<std::string>(args, "title", "");
    auto path = optional_or<std::string>(args, "defaultPath", "");
    auto filters = read_filters(args);
    for (const auto* e : {title ? nullptr : &title.error(), path ? nullptr : &path.error(),
                          filters ? nullptr : &filters.error()})
      if (e) return answer(fail(*e));
    desktop.save_dialog(SaveDialog{*title, *path, std::move(*filters)},
                        [answer](std::optional<std::string> chosen) {
                          // Null tells the front end that no file was chosen.
                          answer(chosen ? ipc::Json(*chosen) : ipc::Json(nullptr));
                        });
  });

  table.add_main_thread("plugin:dialog|message", [&desktop](const Args& args, Answer answer) {
    // The message is the one required argument, so it is checked before the optional ones are
    // read.
    auto message = args.get<std::string>("message");
    if (!message) return answer(fail(message.error()));
    auto title = optional_or<std::string>(args, "title", "Larkspur");
    auto kind = optional_or<std::string>(args, "kind", "info");
    auto buttons = optional_or<std::string>(args, "buttons", "Ok");
    for (const auto* e : {title ? nullptr : &title.error(), kind ? nullptr : &kind.error(),
                          buttons ? nullptr : &buttons.error()})
      if (e) return answer(fail(*e));
    // Unknown words fall back and are not rejected: a kind of "question" shows as info, and any
    // buttons value but "YesNo" gives a single Ok.
    MessageDialog d{*title, *message,
                    *kind == "warning" ? MessageKind::warning
                    : *kind == "error" ? MessageKind::error
                                       : MessageKind::info,
                    *buttons == "YesNo"};
    const bool yes_no = d.yes_no;
    desktop.message_dialog(std::move(d), [answer, yes_no](bool yes) {
      // The answer names the button: with "YesNo" true gives "Yes" and false gives "No"; otherwise
      // it is "Ok" whichever value comes back.
      answer(ipc::Json(yes_no ? (yes ? "Yes" : "No") : "Ok"));
    });
  });
}

void register_notification_commands(ipc::CommandTable& table, Desktop& desktop) {
  // Desktop notifications need no permission on this system.
  table.add("plugin:notification|is_permission_granted", CommandKind::plain,
            [](const Args&) -> CommandResult { return true; });
  table.add("plugin:notification|request_permission", CommandKind::plain,
            [](const Args&) -> CommandResult { return "granted"; });
  // The title is required and the body may be left out; both are checked before anything is shown.
  table.add("plugin:notification|notify", CommandKind::plain,
            [&desktop](const Args& args) -> CommandResult {
              auto title = args.get<std::string>("title");
              if (!title) return fail(title.error());
              auto body = optional_or<std::string>(args, "body", "");
              if (!body) return fail(body.error());
              desktop.notify(*title, *body);
              return nullptr;
            });
}

}  // namespace larkspur::shell
