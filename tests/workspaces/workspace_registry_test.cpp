/*
 * Pins down the registry of opened folders: the exact JSON kept in workspaces.json, the list rules
 * for adding, refreshing and dropping entries, and the commands built on top. The early tests call
 * the list functions on plain vectors or read and write the file directly, while the
 * RegistryCommands fixture sends named commands through a table and then inspects the files on
 * disk. Much of the later half turns on whether a Larkspur home folder exists, since that decides
 * if a setting lands in the folder's own settings.local.json or in the registry entry. Expected
 * texts, error messages included, are compared literally, so rewording one in the code breaks a
 * test here.
 */
#include "workspaces/workspace_registry.hpp"

#include <regex>
#include <unistd.h>

#include <gtest/gtest.h>

#include "workspaces/commands.hpp"
#include "workspaces/local_settings.hpp"
#include "workspaces/places_fixture.hpp"

namespace larkspur {
namespace {

using workspaces::Recent;
namespace fs = std::filesystem;

// Tests that go through places look for the registry here, so this path has to agree with the
// config folder that places_in sets up under the same root.
fs::path config_of(const test::TempDir& dir) {
  return dir / "config" / "ai.velmor.larkspur";
}

// Builds an entry without touching the disk, so the path need not exist. The label is taken from
// the last path component before the path is moved from; swapping those two lines would read a
// moved-from string. Mode, rules and check keep the defaults of Recent.
Recent entry(std::string id, std::string path, std::uint64_t at = 1) {
  Recent r;
  r.id = std::move(id);
  r.label = fs::path(path).filename().string();
  r.path = std::move(path);
  r.opened_at = at;
  return r;
}

TEST(WorkspaceRegistry, WritesThePrettyFormExactly) {
  test::TempDir dir;
  // The backslash is an ordinary character in a POSIX file name, so the label becomes a\b. In the
  // file both label and path must show it doubled, which proves that strings are escaped.
  Recent a = entry("ws-0000000000000001", "/p/a\\b", 7);
  a.rules = {"cmd.run: pnpm test*", "fs.write: src/**"};
  a.check = false;
  Recent b = entry("ws-0000000000000002", "/p/c", 8);
  // Neither new nor cfg exists yet, so the writer has to create the missing parent folders itself.
  ASSERT_TRUE(workspaces::write_workspace_registry(dir / "new" / "cfg", {a, b}));
  EXPECT_EQ(test::read_file(dir / "new" / "cfg" / "workspaces.json"),
            "[\n"
            "  {\n"
            "    \"id\": \"ws-0000000000000001\",\n"
            "    \"label\": \"a\\\\b\",\n"
            "    \"path\": \"/p/a\\\\b\",\n"
            "    \"opened_at\": 7,\n"
            "    \"check\": false,\n"
            "    \"mode\": \"ask\",\n"
            "    \"rules\": [\n"
            "      \"cmd.run: pnpm test*\",\n"
            "      \"fs.write: src/**\"\n"
            "    ]\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"ws-0000000000000002\",\n"
            "    \"label\": \"c\",\n"
            "    \"path\": \"/p/c\",\n"
            "    \"opened_at\": 8,\n"
            "    \"check\": true,\n"
            "    \"mode\": \"ask\",\n"
            "    \"rules\": []\n"
            "  }\n"
            "]");
  // An empty list is written as a bare pair of brackets, with no line break inside or after it.
  ASSERT_TRUE(workspaces::write_workspace_registry(dir.path(), {}));
  EXPECT_EQ(test::read_file(dir / "workspaces.json"), "[]");
  // Reading back must give equal entries in the same order, which also shows that the escaped
  // backslash and the non-default check value survive the round trip.
  EXPECT_EQ(workspaces::read_workspace_registry(dir / "new" / "cfg"), (std::vector<Recent>{a, b}));
}

TEST(WorkspaceRegistry, ReadsDefaultsAndRefusesDefectsWhole) {
  // Holds the four keys that suffice for a valid entry. Mode, check and rules are left out so that
  // the reader has to fill them in.
  const std::string good = R"({"id":"ws-1","label":"l","path":"/p","opened_at":3})";
  struct Case {
    const char* name;
    std::string text;
    // Number of entries the reader should return; 0 means the text was refused as a whole, not
    // that one entry was skipped.
    std::size_t entries;
  };
  const std::vector<Case> cases = {
      // valid: missing optional keys take their defaults, unknown keys are skipped
      {"defaults", "[" + good + "]", 1},
      {"unknown key", R"([{"id":"ws-1","label":"l","path":"/p","opened_at":3,"x":[1]}])", 1},
      {"white space after", "[" + good + "]\n\n ", 1},
      // malformed: the whole file reads as empty
      {"no opened_at", R"([{"id":"ws-1","label":"l","path":"/p"}])", 0},
      {"key twice", R"([{"id":"ws-1","id":"ws-2","label":"l","path":"/p","opened_at":3}])", 0},
      {"negative time", R"([{"id":"ws-1","label":"l","path":"/p","opened_at":-3}])", 0},
      {"fractional time", R"([{"id":"ws-1","label":"l","path":"/p","opened_at":3.5}])", 0},
      {"rules not texts", R"([{"id":"ws-1","label":"l","path":"/p","opened_at":3,"rules":[1]}])",
       0},
      {"text after", "[" + good + "] x", 0},
      {"an object", good, 0},
      {"truncated", "[" + good, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_file(dir / "workspaces.json", c.text);
    auto list = workspaces::read_workspace_registry(dir.path());
    // A fatal check, because the lines below index list[0] and would read past the end of an empty
    // list.
    ASSERT_EQ(list.size(), c.entries);
    if (c.entries) {
      // A missing mode reads as workspace, which differs from the ask that a newly added entry
      // starts with. Changing one default therefore does not change the other.
      EXPECT_EQ(list[0].mode, "workspace");
      EXPECT_TRUE(list[0].check);
      EXPECT_TRUE(list[0].rules.empty());
    }
  }
}

TEST(WorkspaceRegistry, KeepsAnUnreadableFileAsideBeforeWriting) {
  test::TempDir dir;
  auto places = test::places_in(dir.path());
  fs::create_directories(config_of(dir));
  // Cut off before the closing brace and bracket, so the text holds a whole-looking entry but does
  // not parse.
  const std::string damaged = R"([{"id":"ws-1","label":"l","path":"/p","opened_at":3)";
  test::write_file(config_of(dir) / "workspaces.json", damaged);
  fs::create_directories(dir / "proj");

  // Opening reads the registry, adds the folder and writes the result. Since the old text can't be
  // read, it must be moved aside first or the write would destroy it.
  auto opened = workspaces::open_workspace(places, (dir / "proj").string());
  ASSERT_TRUE(opened) << opened.error();

  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(config_of(dir)))
    if (e.path().filename().string().starts_with("workspaces.json.unreadable-"))
      aside.push_back(e.path());
  // Fatal, since aside[0] is used right after. The suffix after the last hyphen must be digits
  // alone, and the copy must match the damaged text byte for byte.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::regex_match(aside[0].filename().string(),
                               std::regex(R"(workspaces\.json\.unreadable-\d+)")));
  EXPECT_EQ(test::read_file(aside[0]), damaged);
  // The one entry is the folder just opened; nothing is salvaged from the damaged text. The lock
  // file must also be gone once the operation has ended.
  EXPECT_EQ(workspaces::read_workspace_registry(config_of(dir)).size(), 1u);
  EXPECT_FALSE(fs::exists(config_of(dir) / "workspaces.json.lock"));

  // A readable file is replaced in place, nothing more is kept aside.
  ASSERT_TRUE(workspaces::forget_workspace(places, opened->id));
  // Counts the copies again after a second write. The total must stay at 1, the copy made above,
  // because this time the registry could be read.
  int kept = 0;
  for (const auto& e : fs::directory_iterator(config_of(dir)))
    kept += e.path().filename().string().starts_with("workspaces.json.unreadable-");
  EXPECT_EQ(kept, 1);
}

TEST(WorkspaceRegistry, AddOrRefreshKeepsIdAndSettingsAndMovesToFront) {
  test::TempDir dir;
  std::vector<Recent> list;
  // Each new entry goes to the front, so after times 10, 11 and 12 the list reads p2, p1, p0. That
  // is why p0 is found at index 2 below.
  for (int i = 0; i < 3; ++i) {
    fs::create_directories(dir / ("p" + std::to_string(i)));
    ASSERT_TRUE(workspaces::add_workspace(list, (dir / ("p" + std::to_string(i))).string(),
                                          std::nullopt, 10 + i));
  }
  // p0 is now the third entry: give it settings, then open it again through a spelling with ".."
  list[2].mode = "accept_edits";
  list[2].rules = {"cmd.run: make"};
  list[2].check = false;
  const std::string id = list[2].id;
  // The spelling p1/../p0 must resolve to the same folder as p0. If the raw strings were compared,
  // this would add a fourth entry with a fresh id and default settings.
  auto again =
      workspaces::add_workspace(list, (dir / "p1" / ".." / "p0").string(), std::nullopt, 99);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, id);
  EXPECT_EQ(again->opened_at, 99u);
  EXPECT_EQ(again->label, "p0");
  EXPECT_EQ(again->mode, "accept_edits");
  EXPECT_EQ(again->rules, std::vector<std::string>{"cmd.run: make"});
  EXPECT_FALSE(again->check);
  // Refreshing moves the entry instead of copying it: p2, p1, p0 becomes p0, p2, p1, with the
  // other two keeping their relative order.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].label, "p0");
  EXPECT_EQ(list[1].label, "p2");
  EXPECT_EQ(list[2].label, "p1");
  // An id is ws- followed by exactly 16 lowercase hex digits, and two folders must not share one.
  EXPECT_TRUE(std::regex_match(id, std::regex("ws-[0-9a-f]{16}")));
  EXPECT_NE(list[1].id, list[2].id);
  EXPECT_EQ(list[1].mode, "ask");  // a new entry starts with ask, no rules, check on
}

TEST(WorkspaceRegistry, KeepsTwelveEntries) {
  test::TempDir dir;
  std::vector<Recent> list;
  // Fills the list to its limit with times 0 to 11, leaving folder 11 in front and folder 0 at the
  // back.
  for (int i = 0; i < 12; ++i) {
    fs::create_directories(dir / std::to_string(i));
    ASSERT_TRUE(
        workspaces::add_workspace(list, (dir / std::to_string(i)).string(), std::nullopt, i));
  }
  // Reopening a known folder in a full list must push nothing out: 3 moves to the front, the size
  // stays 12 and 0 is still last.
  ASSERT_TRUE(workspaces::add_workspace(list, (dir / "3").string(), std::nullopt, 50));
  EXPECT_EQ(list.size(), 12u);
  EXPECT_EQ(list.back().label, "0");
  fs::create_directories(dir / "new");
  // A folder that is really new makes thirteen, so the entry at the back is dropped and 1 becomes
  // the last.
  ASSERT_TRUE(workspaces::add_workspace(list, (dir / "new").string(), std::nullopt, 51));
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list.front().label, "new");
  EXPECT_EQ(list.back().label, "1");  // "0", the oldest, went
}

TEST(WorkspaceRegistry, RefusesWhatIsNotAProjectFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "home" / "sub");
  test::write_file(dir / "file.txt", "x");
  fs::create_symlink(dir / "home", dir / "to-home");
  // Passed to add_workspace as the user's home folder. The other list tests pass nullopt there,
  // which leaves no home folder to compare with.
  const fs::path home = dir / "home";
  const std::string whole = "Choose a project's folder, not your whole disk or home folder.";
  struct Case {
    std::string folder;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"/", whole},
      {home.string(), whole},
      {(dir / "to-home").string(), whole},  // leads to the home folder through a link
      {(dir / "file.txt").string(), (dir / "file.txt").string() + ": choose a folder"},
      {(dir / "missing").string(), (dir / "missing").string() + ": No such file or directory"},
      {(home / "sub").string(), ""},
  };
  // The last case shows that a folder below home is accepted; the refusal covers home itself, not
  // what lies under it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // A fresh list for each case, so the emptiness check after a refusal proves that this very
    // call added nothing.
    std::vector<Recent> list;
    auto r = workspaces::add_workspace(list, c.folder, home, 1);
    if (c.error.empty()) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_TRUE(list.empty());
    }
  }
}

TEST(WorkspaceRegistry, CutsLongLabelsAtCharacters) {
  test::TempDir dir;
  // 199 ASCII letters, then two-byte letters: the cut falls after the first of them.
  std::string name = std::string(199, 'a') + "\xC3\xA9\xC3\xA9zz";
  fs::create_directories(dir / name);
  std::vector<Recent> list;
  auto r = workspaces::add_workspace(list, (dir / name).string(), std::nullopt, 1);
  ASSERT_TRUE(r);
  // The result is 200 characters but 201 bytes. A limit counted in bytes would end in the middle
  // of the two-byte letter and leave invalid UTF-8.
  EXPECT_EQ(r->label, std::string(199, 'a') + "\xC3\xA9");
}

TEST(WorkspaceRegistry, EditsOfOneEntry) {
  auto rules = test::fake_rules();
  std::vector<Recent> list{entry("ws-a", "/a"), entry("ws-b", "/b")};
  // The rule is given without a space after the colon and comes back in its normal form. That
  // returned text is what gets stored and later compared.
  auto added = workspaces::add_entry_rule(list, "ws-b", "cmd.run:pnpm test*", rules);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, "cmd.run: pnpm test*");
  // Adding a rule the entry already has succeeds and returns the same text, but the list below
  // still holds it once.
  EXPECT_EQ(*workspaces::add_entry_rule(list, "ws-b", "cmd.run: pnpm test*", rules),
            "cmd.run: pnpm test*");
  EXPECT_EQ(list[1].rules, std::vector<std::string>{"cmd.run: pnpm test*"});
  EXPECT_TRUE(list[0].rules.empty());
  // Surrounding spaces are ignored when a rule is removed. Removing one that isn't there also
  // counts as success, so a repeated request does no harm.
  ASSERT_TRUE(workspaces::remove_entry_rule(list, "ws-b", "  cmd.run: pnpm test*  "));
  EXPECT_TRUE(list[1].rules.empty());
  EXPECT_TRUE(workspaces::remove_entry_rule(list, "ws-b", "never there"));

  // The rule is parsed, and the mode checked, before the entry is looked up.
  EXPECT_EQ(workspaces::add_entry_rule(list, "ws-gone", "no colon", rules).error(),
            "a rule is `kind: pattern`, like `cmd.run: pnpm test*`");
  // Mode names are matched exactly: free is not a mode an entry may keep, and Ask fails on its
  // capital letter. The id is unknown too, so getting the mode error shows which check runs first.
  for (const char* mode : {"free", "Ask"})
    EXPECT_EQ(workspaces::set_entry_mode(list, "ws-gone", mode).error(),
              "a Workspace keeps ask, accept_edits or workspace");
  ASSERT_TRUE(workspaces::set_entry_mode(list, "ws-a", "accept_edits"));
  EXPECT_EQ(list[0].mode, "accept_edits");
  ASSERT_TRUE(workspaces::set_entry_check(list, "ws-a", false));
  EXPECT_FALSE(list[0].check);
  // With valid arguments the four edits reach the lookup, and each must report the unknown id with
  // the same sentence.
  for (auto r : {workspaces::add_entry_rule(list, "ws-gone", "cmd.run: x", rules).error(),
                 workspaces::remove_entry_rule(list, "ws-gone", "x").error(),
                 workspaces::set_entry_mode(list, "ws-gone", "ask").error(),
                 workspaces::set_entry_check(list, "ws-gone", true).error()})
    EXPECT_EQ(r, "that folder is no longer open in Larkspur");
}

class RegistryCommands : public ::testing::Test {
 protected:
  // Sets up the command table; each test calls it first to choose whether a Larkspur home folder
  // exists. The places are copied into the fixture before the services are moved away, so that
  // tests can also call the workspace functions directly on the same folders.
  void make(bool program_home) {
    workspaces::WorkspaceServices s;
    s.places = test::places_in(dir.path(), program_home);
    s.desktop = desktop.desktop();
    s.rules = test::fake_rules();
    places = s.places;
    workspaces::register_commands(table, std::move(s));
  }
  fs::path registry() const { return config_of(dir) / "workspaces.json"; }
  // Uses a non-fatal check because GoogleTest's ASSERT macros can't be used in a function that
  // returns a value. On failure it reports the error and returns an empty id.
  std::string open(const fs::path& p) {
    auto r = test::call(table, "workspaces_open", {{"path", p.string()}});
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["id"].get<std::string>() : "";
  }

  // Members are destroyed in reverse order, so the table goes before the desktop that its services
  // were built from, and the temporary folder goes last.
  test::TempDir dir;
  test::FakeDesktop desktop;
  ipc::CommandTable table;
  store::Places places;
};

TEST_F(RegistryCommands, OpenListAndForget) {
  make(true);
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  // Registering the commands must not touch the disk; the config folder first appears with an
  // open.
  EXPECT_FALSE(fs::exists(config_of(dir)));
  std::string a = open(dir / "a");
  std::string b = open(dir / "b");
  // Removing a directory this way throws if it isn't empty, so the line also relies on opening
  // having written nothing into the folder.
  fs::remove(dir / "a");

  auto recent = test::call(table, "workspaces_recent");
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 2u);
  // The folder opened last comes first. A deleted folder stays listed and is marked instead of
  // being dropped.
  EXPECT_EQ((*recent)[0]["id"], b);
  EXPECT_EQ((*recent)[0]["exists"], true);
  EXPECT_EQ((*recent)[1]["id"], a);
  EXPECT_EQ((*recent)[1]["exists"], false);  // its folder was deleted

  // A null result means success. An unknown id gets the same answer, and the entry for b must
  // survive both calls.
  ASSERT_EQ(*test::call(table, "workspaces_forget", {{"id", a}}), nullptr);
  ASSERT_EQ(*test::call(table, "workspaces_forget", {{"id", "ws-unknown"}}), nullptr);
  auto left = workspaces::read_workspace_registry(config_of(dir));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, b);

  // Forgetting and opening again gives a new id.
  fs::create_directories(dir / "a");
  // Ids are not derived from the path: the same folder gets another one once its entry is gone.
  EXPECT_NE(open(dir / "a"), a);
}

TEST_F(RegistryCommands, ForgetCreatesAnEmptyRegistry) {
  make(true);
  // There is no registry and no matching entry, yet the call succeeds and still writes the file.
  ASSERT_TRUE(test::call(table, "workspaces_forget", {{"id", "ws-x"}}));
  EXPECT_EQ(test::read_file(registry()), "[]");
}

TEST_F(RegistryCommands, RefusesLarkspursOwnFolder) {
  make(true);
  fs::create_directories(dir / "lh" / "skills");
  // Both the home folder itself and a folder inside it are refused, unlike the user's home, where
  // subfolders are accepted.
  for (auto p : {dir / "lh", dir / "lh" / "skills"}) {
    auto r = test::call(table, "workspaces_open", {{"path", p.string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "That is Larkspur's own folder (your skills and settings): choose a project's "
              "folder.");
  }
  EXPECT_FALSE(fs::exists(registry()));
}

TEST_F(RegistryCommands, CheckSwitchGoesToTheFolderWithAHome) {
  make(true);
  fs::create_directories(dir / "proj");
  std::string id = open(dir / "proj");
  std::string before = test::read_file(registry());
  ASSERT_EQ(*test::call(table, "workspaces_set_check", {{"id", id}, {"on", false}}), nullptr);
  // The registry must stay byte for byte the same, since with a home folder the switch belongs to
  // the project's own settings file.
  EXPECT_EQ(test::read_file(registry()), before);
  auto local = nlohmann::ordered_json::parse(
      test::read_file(dir / "proj" / ".larkspur" / "settings.local.json"));
  // The new file carries the entry's mode and rules along with the changed switch. Because
  // ordered_json keeps the key order, this comparison fixes the order of the keys too.
  EXPECT_EQ(local.dump(), R"({"version":1,"permissions":{"mode":"ask","allow":[]},"check":false})");
}

TEST_F(RegistryCommands, CheckSwitchGoesToTheEntryWithoutAHome) {
  make(false);
  fs::create_directories(dir / "proj");
  std::string id = open(dir / "proj");
  ASSERT_EQ(*test::call(table, "workspaces_set_check", {{"id", id}, {"on", false}}), nullptr);
  // Without a home folder the entry itself holds the switch, and no .larkspur folder may appear in
  // the project.
  EXPECT_FALSE(workspaces::read_workspace_registry(config_of(dir))[0].check);
  EXPECT_FALSE(fs::exists(dir / "proj" / ".larkspur"));

  // The argument's type is checked before anything is written.
  std::string before = test::read_file(registry());
  auto bad = test::call(table, "workspaces_set_check", {{"id", id}, {"on", "yes"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().get<std::string>().starts_with(
      "invalid args `on` for command `workspaces_set_check`"));
  EXPECT_EQ(test::read_file(registry()), before);

  auto unknown = test::call(table, "workspaces_set_check", {{"id", "ws-x"}, {"on", true}});
  EXPECT_EQ(unknown.error(), "that folder is no longer open in Larkspur");
}

TEST_F(RegistryCommands, SettingsEditsChooseTheirStore) {
  make(false);
  fs::create_directories(dir / "proj");
  std::string id = open(dir / "proj");
  auto rules = test::fake_rules();
  auto added = workspaces::edit_workspace_settings(
      places, id, workspaces::AddRule{"cmd.run: pnpm test*"}, rules);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, "cmd.run: pnpm test*");
  EXPECT_EQ(workspaces::read_workspace_registry(config_of(dir))[0].rules,
            std::vector<std::string>{"cmd.run: pnpm test*"});
  std::string before = test::read_file(registry());
  // Disabled skills have no place in a registry entry, so without a home folder this edit is
  // refused rather than stored there.
  auto skills =
      workspaces::edit_workspace_settings(places, id, workspaces::DisableSkills{{"x"}}, rules);
  EXPECT_EQ(skills.error(), "this computer has no Larkspur home folder to keep that in");
  auto mode = workspaces::edit_workspace_settings(places, id, workspaces::SetMode{"free"}, rules);
  EXPECT_EQ(mode.error(), "a Workspace keeps ask, accept_edits or workspace");
  // Covers both refused edits at once: neither may have rewritten the registry.
  EXPECT_EQ(test::read_file(registry()), before);

  // With a home folder the same rule lands in the folder, starting from the entry's settings.
  auto with_home = test::places_in(dir.path(), true);
  auto again = workspaces::edit_workspace_settings(with_home, id,
                                                   workspaces::AddRule{"fs.write: a/*"}, rules);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(test::read_file(registry()), before);
  auto local = nlohmann::ordered_json::parse(
      test::read_file(dir / "proj" / ".larkspur" / "settings.local.json"));
  // The rule kept in the entry comes first and the new one after it, which shows that the folder's
  // file was seeded from the entry.
  EXPECT_EQ(local["permissions"]["allow"],
            nlohmann::ordered_json::parse(R"(["cmd.run: pnpm test*","fs.write: a/*"])"));
  auto free =
      workspaces::edit_workspace_settings(with_home, id, workspaces::SetMode{"free"}, rules);
  // The same bad mode is worded for a folder here and for a Workspace above, so the message tells
  // which store was chosen.
  EXPECT_EQ(free.error(), "a folder keeps ask, accept_edits or workspace");
}

TEST_F(RegistryCommands, ContextPartsOfAWorkspace) {
  make(true);
  fs::create_directories(dir / "proj");
  std::string id = open(dir / "proj");
  // Gives the folder a settings file and a record of its hash, which the record checks below
  // depend on.
  ASSERT_TRUE(workspaces::edit_workspace_settings(places, id, workspaces::SetCheck{false},
                                                  test::fake_rules()));

  auto parts = workspaces::workspace_context_parts(places, std::string_view(id));
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->home.home, (dir / "lh").string());
  ASSERT_TRUE(parts->folder);
  // Compared with the canonical path because the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(*parts->folder, fs::canonical(dir / "proj"));
  ASSERT_TRUE(parts->entry);
  EXPECT_EQ(parts->entry->mode, "ask");
  ASSERT_TRUE(parts->record && parts->record->local_sha256);
  // The recorded hash has to fit the text now on disk.
  EXPECT_TRUE(workspaces::local_settings_match(
      test::read_file(dir / "proj" / ".larkspur" / "settings.local.json"), parts->record));

  // No id and an unknown id are both successes that carry no folder; neither is reported as an
  // error.
  auto none = workspaces::workspace_context_parts(places, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->folder || none->entry || none->record);
  auto gone = workspaces::workspace_context_parts(places, std::string_view("ws-gone"));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->folder);

  auto found = workspaces::find_workspace(places, id);
  // The result has two layers: the outer one tells whether the lookup could run, the inner one
  // whether the id was found. That explains the double dereference and why an unknown id is an
  // empty success.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, fs::canonical(dir / "proj"));
  EXPECT_FALSE(*workspaces::find_workspace(places, "ws-gone"));
}

// A task that fails inside the registry lock leaves it broken for the rest of the process.
TEST(WorkspaceRegistryLock, ExceptionInsideBreaksTheLock) {
  // The block runs in a child process, because a broken lock can't be mended and would make later
  // registry tests in this process fail.
  EXPECT_EXIT(
      {
        try {
          auto guard = workspaces::lock_workspace_registry();
          // Exit code 2 separates a first lock that could not be taken from the later checks,
          // which end in 1.
          if (!guard) std::_Exit(2);
          // Thrown while the guard is alive, so the guard is destroyed during unwinding; that is
          // what marks the lock as broken. Leaving the block normally would not test this.
          throw std::runtime_error("boom");
        } catch (const std::runtime_error&) {
        }
        auto again = workspaces::lock_workspace_registry();
        test::TempDir dir;
        auto found = workspaces::find_workspace(test::places_in(dir.path()), "ws-1");
        std::_Exit(!again && again.error() == workspaces::kPoisonedLock && !found &&
                           found.error() == "poisoned lock: another task failed inside"
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace larkspur
