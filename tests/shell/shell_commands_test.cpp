/*
 * Runs the window, dialog and notification commands against a desktop held in memory. Fixture
 * registers the three groups in a command table; call looks a command up by name, hands it JSON
 * arguments and returns its answer. On the way the command reaches FakeDesktop, which keeps what
 * it was asked and answers at once from fields the test filled in beforehand. A test therefore
 * sets the answer first, makes the call, then checks both the JSON result and the recorded
 * request.
 */
#include "shell/shell_commands.hpp"

#include <gtest/gtest.h>

namespace larkspur::shell {
namespace {

using ipc::Args;
using ipc::CommandResult;
using ipc::Json;

// Records what was asked and answers from what the test put in.
struct FakeDesktop : Desktop {
  std::optional<OpenDialog> opened;
  std::optional<SaveDialog> saved;
  std::optional<MessageDialog> asked;
  // The paths the next open dialog answers with; left empty, it stands for a dialog closed without
  // a choice.
  std::vector<std::string> pick;
  std::optional<std::string> save_to;
  bool answer_yes = false;
  std::vector<std::pair<std::string, bool>> attention;
  std::vector<std::pair<std::string, std::string>> notes;

  // Runs the work before returning, so nothing is left queued when a command comes back.
  void post(std::function<void()> w) override { w(); }
  void emit(std::string_view, std::string_view, Json) override {}
  void request_attention(std::string_view w, bool critical) override {
    attention.emplace_back(std::string(w), critical);
  }
  void present(std::string_view) override {}
  // Records the request before calling done, so it can be inspected even if the answer turns out
  // to be an error.
  void open_dialog(OpenDialog d, std::function<void(std::vector<std::string>)> done) override {
    opened = d;
    done(pick);
  }
  void save_dialog(SaveDialog d, std::function<void(std::optional<std::string>)> done) override {
    saved = d;
    done(save_to);
  }
  void message_dialog(MessageDialog d, std::function<void(bool)> done) override {
    asked = d;
    done(answer_yes);
  }
  void notify(std::string t, std::string b) override { notes.emplace_back(t, b); }
  void listen_deep_links(LinkListener) override {}
};

struct Fixture {
  FakeDesktop desktop;
  ipc::CommandTable table;
  Fixture() {
    register_window_commands(table, desktop);
    register_dialog_commands(table, desktop);
    register_notification_commands(table, desktop);
  }
  // Takes either route a command can be registered with: a direct handler that returns its result,
  // or a deferred one that is given a callback.
  CommandResult call(const std::string& name, Json args) {
    const auto* c = table.find(name);
    EXPECT_NE(c, nullptr) << name;
    if (!c) return std::unexpected(Json("missing"));
    Args a(name, std::move(args));
    if (c->kind != ipc::CommandKind::main_thread) return c->handler(a);
    // This value survives if the callback never runs, so a command that forgets to answer fails
    // the test with "no answer". Capturing out by reference relies on FakeDesktop answering before
    // deferred returns.
    CommandResult out = std::unexpected(Json("no answer"));
    c->deferred(a, [&out](CommandResult r) { out = std::move(r); });
    return out;
  }
};

TEST(DialogCommands, OpenAnswersOnePathAListOrNull) {
  Fixture f;
  const Json zip_filter = Json::array({{{"name", "Zip"}, {"extensions", {"zip"}}}});
  f.desktop.pick = {"/a.zip"};
  EXPECT_EQ(f.call("plugin:dialog|open", {{"multiple", false}, {"filters", zip_filter}}).value(),
            "/a.zip");
  ASSERT_TRUE(f.desktop.opened);
  ASSERT_EQ(f.desktop.opened->filters.size(), 1u);
  EXPECT_EQ(f.desktop.opened->filters[0].name, "Zip");
  EXPECT_EQ(f.desktop.opened->filters[0].extensions, std::vector<std::string>{"zip"});

  // The shape of the answer follows the request: one path came back as a plain string above, while
  // multiple gives an array.
  f.desktop.pick = {"/a", "/b"};
  EXPECT_EQ(f.call("plugin:dialog|open", {{"multiple", true}}).value(), Json({"/a", "/b"}));
  f.desktop.pick = {};
  EXPECT_TRUE(f.call("plugin:dialog|open", {{"directory", true}}).value().is_null());
  EXPECT_TRUE(f.desktop.opened->directory);

  // A wrong type is an error that names the argument and the command, not a dialog shown without
  // filters.
  auto bad = f.call("plugin:dialog|open", {{"filters", "zip"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `filters` for command `plugin:dialog|open`: expected an array");
}

TEST(DialogCommands, SaveAnswersThePathOrNull) {
  Fixture f;
  f.desktop.save_to = "/home/u/site.zip";
  EXPECT_EQ(f.call("plugin:dialog|save", {{"defaultPath", "site.zip"}}).value(),
            "/home/u/site.zip");
  EXPECT_EQ(f.desktop.saved->default_path, "site.zip");
  // No path chosen is a successful null, so the caller can tell it from a failure.
  f.desktop.save_to.reset();
  EXPECT_TRUE(f.call("plugin:dialog|save", Json::object()).value().is_null());
}

TEST(DialogCommands, MessageAsksYesOrNoWithTheGivenKindAndTitle) {
  Fixture f;
  const Json args{
      {"message", "Delete it?"}, {"title", "Larkspur"}, {"kind", "warning"}, {"buttons", "YesNo"}};
  f.desktop.answer_yes = true;
  EXPECT_EQ(f.call("plugin:dialog|message", args).value(), "Yes");
  EXPECT_EQ(f.desktop.asked->title, "Larkspur");
  EXPECT_EQ(f.desktop.asked->kind, MessageKind::warning);
  EXPECT_TRUE(f.desktop.asked->yes_no);
  // The same arguments give "No" once the desktop's answer is false; the reply is a word, not a
  // boolean.
  f.desktop.answer_yes = false;
  EXPECT_EQ(f.call("plugin:dialog|message", args).value(), "No");
  EXPECT_EQ(f.call("plugin:dialog|message", Json::object()).error(),
            "command plugin:dialog|message missing required key message");
}

TEST(WindowAndNotificationCommands, ReachTheDesktop) {
  Fixture f;
  EXPECT_TRUE(f.call("plugin:window|request_user_attention", {{"value", "informational"}}));
  EXPECT_TRUE(f.call("plugin:window|request_user_attention", {{"value", "critical"}}));
  // The calls name no window, yet the desktop is given "main"; informational maps to false and
  // critical to true.
  EXPECT_EQ(f.desktop.attention,
            (std::vector<std::pair<std::string, bool>>{{"main", false}, {"main", true}}));
  EXPECT_EQ(f.call("plugin:notification|is_permission_granted", Json::object()).value(), true);
  EXPECT_EQ(f.call("plugin:notification|request_permission", Json::object()).value(), "granted");
  EXPECT_TRUE(f.call("plugin:notification|notify", {{"title", "Done"}, {"body", "Turn over"}}));
  EXPECT_EQ(f.desktop.notes,
            (std::vector<std::pair<std::string, std::string>>{{"Done", "Turn over"}}));
}

}  // namespace
}  // namespace larkspur::shell
