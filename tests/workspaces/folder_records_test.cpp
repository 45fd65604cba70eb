/*
 * Drives the per-folder records kept in one JSON file, `state/folders.json` under a home
 * directory, by writing through the `update_folder_*` calls and looking at the outcome in two
 * ways. Parsing the raw file shows member order and members the typed record has no field for,
 * while `read_folder_record` shows what a typed read accepts. Tests that need damaged or foreign
 * content create `state` and write the file by hand first. Each test has its own temporary home,
 * so no records pass from one to another.
 */
#include "workspaces/folder_records.hpp"

#include <gtest/gtest.h>

#include "store/digest.hpp"
#include "support/temp_dir.hpp"

namespace larkspur {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Parses into `ordered_json`, which keeps members as they stand in the file; plain `json` would
// sort them and hide a change of order. Text that isn't JSON throws here and fails the test.
ordered_json folders_doc(const test::TempDir& home) {
  return ordered_json::parse(test::read_file(workspaces::folders_file(home.path())));
}

TEST(FolderRecords, NewFileHoldsVersionAndOneRecordInWriterOrder) {
  test::TempDir home;
  const fs::path folder = "/srv/Proj";
  ASSERT_TRUE(workspaces::update_folder_local_sha256(home.path(), folder, "abc", 42));
  const std::string text = test::read_file(workspaces::folders_file(home.path()));
  EXPECT_TRUE(text.ends_with("}\n"));
  auto doc = ordered_json::parse(text);
  ordered_json want = ordered_json::object();
  want["version"] = 1;
  // The record holds the digest of the text passed in, not the text itself.
  want["folders"][workspaces::folder_key(folder)] = {
      {"path", "/srv/Proj"}, {"local_sha256", store::sha256_hex("abc")}, {"at", 42}};
  EXPECT_EQ(doc, want);
  EXPECT_EQ(doc.dump(), want.dump());  // member order too
  // Pins how the key is derived: with another derivation, records already on disk would no longer
  // be found.
  EXPECT_EQ(workspaces::folder_key(folder), store::sha256_hex("/srv/Proj"));

  // Another writer appends its member after the first writer's.
  ASSERT_TRUE(workspaces::update_folder_skills_seen(home.path(), folder, {"b"}, 43));
  auto after = folders_doc(home);
  auto& rec = after["folders"][workspaces::folder_key(folder)];
  std::vector<std::string> keys;
  for (auto it = rec.begin(); it != rec.end(); ++it)
    keys.push_back(it.key());
  // `at` went from 42 to 43 yet keeps its third place: an update changes a member where it stands
  // and appends only a new one.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "local_sha256", "at", "skills_seen"}));
  auto read = workspaces::read_folder_record(home.path(), folder);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at, 43u);
  EXPECT_EQ(read->skills_seen, std::vector<std::string>{"b"});
  EXPECT_EQ(read->local_sha256, store::sha256_hex("abc"));
}

// Linux folders that differ only in letter case are different folders.
TEST(FolderRecords, KeyIsCaseSensitive) {
  test::TempDir home;
  ASSERT_TRUE(workspaces::update_folder_local_sha256(home.path(), "/w/Proj", "x"));
  EXPECT_NE(workspaces::folder_key("/w/Proj"), workspaces::folder_key("/w/proj"));
  EXPECT_TRUE(workspaces::read_folder_record(home.path(), "/w/Proj"));
  // A folder without a record reads as empty, even though the file exists and holds another
  // folder's.
  EXPECT_FALSE(workspaces::read_folder_record(home.path(), "/w/proj"));
}

TEST(FolderRecords, KeepsWhatItDoesNotOwn) {
  test::TempDir home;
  const std::string key = workspaces::folder_key("/p");
  fs::create_directories(home / "state");
  // The spliced key gives `/p` a record with a foreign member `mine`, and the top level has a
  // foreign `extra` and a version other than the 1 a new file gets. An update has to carry all
  // three through.
  test::write_file(workspaces::folders_file(home.path()),
                   R"({"version": 7, "extra": [1], "folders": {")" + key +
                       R"(": {"mine": true, "skills_seen": ["c"]}}})");
  // New names are merged with the stored ones and sorted: `c` on disk plus `b`, `a` gives `a`,
  // `b`, `c`.
  ASSERT_TRUE(workspaces::update_folder_skills_seen(home.path(), "/p", {"b", "a"}, 5));
  auto doc = folders_doc(home);
  EXPECT_EQ(doc["version"], 7);
  EXPECT_EQ(doc["extra"], ordered_json::parse("[1]"));
  auto& rec = doc["folders"][key];
  EXPECT_EQ(rec["mine"], true);
  EXPECT_EQ(rec["skills_seen"], ordered_json::parse(R"(["a","b","c"])"));
  // A name already in the list adds no duplicate and drops none of the others, but the write still
  // happens and moves `at` from 5 to 6.
  ASSERT_TRUE(workspaces::update_folder_skills_seen(home.path(), "/p", {"a"}, 6));
  EXPECT_EQ(folders_doc(home)["folders"][key]["skills_seen"],
            ordered_json::parse(R"(["a","b","c"])"));
  EXPECT_EQ(folders_doc(home)["folders"][key]["at"], 6);
}

TEST(FolderRecords, ReadsNothingFromDamagedFiles) {
  const std::string key = workspaces::folder_key("/p");
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nullopt: no file
  };
  // The last three cases have a record under the right key with one member of the wrong type. That
  // one member makes the whole record unreadable; the reader doesn't return the rest of it.
  const std::vector<Case> cases = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"not json", "{"},
      {"no such folder", R"({"folders": {}})"},
      {"folders an array", R"({"folders": []})"},
      {"skills_seen null", R"({"folders": {")" + key + R"(": {"skills_seen": null}}})"},
      {"at negative", R"({"folders": {")" + key + R"(": {"at": -1}}})"},
      {"path a number", R"({"folders": {")" + key + R"(": {"path": 3}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    if (c.text) {
      fs::create_directories(home / "state");
      test::write_file(workspaces::folders_file(home.path()), *c.text);
    }
    EXPECT_FALSE(workspaces::read_folder_record(home.path(), "/p"));
    // Reading must leave no trace: the missing file's directory isn't created either.
    if (!c.text) {
      EXPECT_FALSE(fs::exists(home / "state"));
    }
  }

  // The array form of a record reads in field order.
  test::TempDir home;
  fs::create_directories(home / "state");
  test::write_file(workspaces::folders_file(home.path()),
                   R"({"folders": {")" + key + R"(": ["/p", ["s"], null, "d", 9]}})");
  auto r = workspaces::read_folder_record(home.path(), "/p");
  ASSERT_TRUE(r);
  // Five elements fill the first five fields; the null third one and the absent sixth both read as
  // no value.
  EXPECT_EQ(*r, (workspaces::FolderRecord{"/p", {"s"}, std::nullopt, "d", 9, std::nullopt}));
}

TEST(FolderRecords, RepairsWrongShapesOnWrite) {
  test::TempDir home;
  const std::string key = workspaces::folder_key("/p");
  fs::create_directories(home / "state");
  // Here `folders` is an array, which can't hold keyed records, so the update puts an object with
  // its own record in its place.
  test::write_file(workspaces::folders_file(home.path()), R"({"folders": []})");
  ASSERT_TRUE(workspaces::update_folder_skills_seen(home.path(), "/p", {"x"}, 1));
  EXPECT_EQ(folders_doc(home)["folders"].size(), 1u);

  // The reader refuses this same record in the damaged-files test; a write takes the null list as
  // empty, and the record is readable again afterwards.
  test::write_file(workspaces::folders_file(home.path()),
                   R"({"folders": {")" + key + R"(": {"skills_seen": null}}})");
  ASSERT_TRUE(workspaces::update_folder_skills_seen(home.path(), "/p", {"x"}, 1));
  EXPECT_EQ(workspaces::read_folder_record(home.path(), "/p")->skills_seen,
            std::vector<std::string>{"x"});

  // A file that is not an object is never overwritten.
  test::write_file(workspaces::folders_file(home.path()), "[1]");
  // Repair stops at the top level: with no object to add `folders` to, the update reports an error
  // and leaves the bytes alone.
  auto r = workspaces::update_folder_skills_seen(home.path(), "/p", {"x"}, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), workspaces::folders_file(home.path()).string() +
                           " isn't a JSON object: fix or remove it first");
  EXPECT_EQ(test::read_file(workspaces::folders_file(home.path())), "[1]");
}

TEST(FolderRecords, ProjectRulesDigestIgnoresOrder) {
  test::TempDir home;
  ASSERT_TRUE(workspaces::update_folder_project_rules(home.path(), "/p", {"b: 2", "a: 1"}));
  auto first = workspaces::read_folder_record(home.path(), "/p")->project_rules;
  ASSERT_TRUE(workspaces::update_folder_project_rules(home.path(), "/p", {"a: 1", "b: 2"}));
  EXPECT_EQ(workspaces::read_folder_record(home.path(), "/p")->project_rules, first);
  // The digest covers the sorted rules as a compact JSON array, so `b: 2`, `a: 1` hashes the same
  // text as `a: 1`, `b: 2`. No rules hash as `[]`, not as an empty string.
  EXPECT_EQ(first, store::sha256_hex(R"(["a: 1","b: 2"])"));
  EXPECT_EQ(workspaces::rules_digest({}), store::sha256_hex("[]"));
}

TEST(FolderRecords, DropsTheOldestBeyondFiveHundred) {
  test::TempDir home;
  ordered_json doc = {{"version", 1}, {"folders", ordered_json::object()}};
  // 500 records: the first has no `at` (counts as 0), then times 1000 down to 502; one more at 5.
  doc["folders"]["no-time"] = ordered_json::object();
  // Gives 498 records, from 999 at i = 1 to 502 at i = 498; with `no-time` and `early` that fills
  // the file to exactly 500.
  for (int i = 1; i < 499; ++i)
    doc["folders"]["r" + std::to_string(i)] = {{"at", 1000 - i}};
  doc["folders"]["early"] = {{"at", 5}};
  ASSERT_EQ(doc["folders"].size(), 500u);
  fs::create_directories(home / "state");
  test::write_file(workspaces::folders_file(home.path()), doc.dump());

  // The record being written has the oldest time of all and still stays.
  ASSERT_TRUE(workspaces::update_folder_local_sha256(home.path(), "/new", "x", 0));
  auto folders = folders_doc(home)["folders"];
  EXPECT_EQ(folders.size(), 500u);
  EXPECT_FALSE(folders.contains("no-time"));
  EXPECT_TRUE(folders.contains("early"));
  EXPECT_TRUE(folders.contains(workspaces::folder_key("/new")));

  // The exemption covers only the record of the current write: `/new` at 0 now loses to `early` at
  // 5.
  ASSERT_TRUE(workspaces::update_folder_local_sha256(home.path(), "/newer", "x", 2000));
  folders = folders_doc(home)["folders"];
  EXPECT_EQ(folders.size(), 500u);
  EXPECT_FALSE(folders.contains(workspaces::folder_key("/new")));  // at 0 now the oldest
  EXPECT_TRUE(folders.contains("early"));
}

}  // namespace
}  // namespace larkspur
