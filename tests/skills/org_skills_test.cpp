// The organisation skill parts of the switched-off run: approvals, the package cache and the
// fetch's consent card and header rules.
#include <gtest/gtest.h>

#include "devhub/devhub.hpp"
#include "skills/org_approvals.hpp"
#include "skills/org_cache.hpp"
#include "skills/org_fetch.hpp"
#include "skills/org_skill.hpp"
#include "skills/skill_fixture.hpp"
#include "skills/skill_package.hpp"
#include "skills/skill_text.hpp"
#include "store/digest.hpp"
#include "store/state_file.hpp"
#include "workspaces/org_policy.hpp"

namespace larkspur::skills {
namespace {

using larkspur::test::read_file;
using larkspur::test::TempDir;
using test::write_file;

// Has the form of a SHA-256 in lower-case hex, 64 digits, without being the digest of anything
// stored here.
const std::string kDigest(64, 'a');

TEST(OrgSkillReader, ObjectsAndArraysOfOneToThreeTexts) {
  // Unknown members are ignored, and texts that are left out become empty.
  EXPECT_EQ(read_org_skill(Json{{"handle", "deck"}, {"other", 1}}).value(),
            (OrgSkill{"deck", "", ""}));
  // An array gives the same fields by position, and the later ones may be missing.
  EXPECT_EQ(read_org_skill(Json{"deck"}).value(), (OrgSkill{"deck", "", ""}));
  EXPECT_EQ(read_org_skill(Json{"deck", "Slides", "2"}).value(), (OrgSkill{"deck", "Slides", "2"}));
  // Numbers aren't converted: the version has to be a text.
  EXPECT_EQ(read_org_skill(Json{{"handle", "deck"}, {"version", 2}}).error(),
            "struct OrgSkill: field `version`: invalid type: integer, expected a string");
  EXPECT_EQ(read_org_skill(Json{{"description", "x"}}).error(),
            "struct OrgSkill: missing field `handle`");
  // No element, four elements and a bare text are all refused; the handle can't be left out.
  EXPECT_FALSE(read_org_skill(Json::array()));
  EXPECT_FALSE(read_org_skill(Json{"a", "b", "c", "d"}));
  EXPECT_FALSE(read_org_skill(Json("deck")));
  // In a list an unreadable entry is skipped and the rest keep their order, so the number 3
  // doesn't cost the skills around it.
  EXPECT_EQ(read_org_skills(Json{Json{"a"}, Json(3), Json{{"handle", "b"}}}),
            (std::vector<OrgSkill>{{"a", "", ""}, {"b", "", ""}}));
}

TEST(OrgApprovals, AppendsAndMatches) {
  TempDir tmp;
  const fs::path home = tmp.path();
  const fs::path file = org_skills_file(home);
  // No approvals file exists yet, which counts as not approved.
  EXPECT_FALSE(is_org_skill_approved(home, "o", "h", "1", kDigest));
  // Approved with a digest in capitals and then asked for in small letters: the case of the digest
  // makes no difference.
  ASSERT_TRUE(approve_org_skill(home, "o", "h", "1", std::string(64, 'A')));
  EXPECT_TRUE(is_org_skill_approved(home, "o", "h", "1", kDigest));
  // The time is passed in as 7 so that the written text can be predicted.
  ASSERT_TRUE(add_org_skill_approval(file, "o", "h", "2", kDigest, 7));
  const std::string text = read_file(file);
  // The new entry is the last one in the list, and the file is indented by two spaces and ends
  // with a line feed.
  EXPECT_TRUE(text.ends_with("\"at\": 7\n    }\n  ]\n}\n")) << text;
  EXPECT_NE(text.find("\"sha256\": \"" + kDigest + "\""), std::string::npos);

  // Organisation and handle are compared with their letter case, unlike the digest, and a yes to
  // one version says nothing about another.
  for (const auto& [org, handle, version] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"O", "h", "1"}, {"o", "H", "1"}, {"o", "h", "3"}})
    EXPECT_FALSE(is_org_skill_approved(home, org, handle, version, kDigest));
  // A record without its organisation matches nothing, even with the other three values right.
  EXPECT_FALSE(approval_matches(Json{{"handle", "h"}, {"version", "1"}, {"sha256", kDigest}}, "o",
                                "h", "1", kDigest));

  // Other members stay in their place; an existing version stays.
  write_file(file, R"({"note": "mine", "version": 2, "approved": {"x": 1}})");
  ASSERT_TRUE(add_org_skill_approval(file, "o", "h", "1", kDigest, 1));
  auto doc = store::parse_json_text(read_file(file));
  ASSERT_TRUE(doc);
  // A document sorted by key would begin with "approved". Finding "note" first shows that reading
  // and writing keep the order of the file.
  EXPECT_EQ(doc->begin().key(), "note");
  EXPECT_EQ((*doc)["version"], 2);
  EXPECT_EQ((*doc)["approved"].size(), 1u);

  // Reading treats such a file as holding no approvals, while adding one fails and leaves the
  // bytes as they were, so nothing the user wrote is overwritten.
  for (const char* broken : {"[]", "\"text\"", "{not json"}) {
    write_file(file, broken);
    EXPECT_FALSE(is_org_skill_approved(home, "o", "h", "1", kDigest));
    EXPECT_EQ(add_org_skill_approval(file, "o", "h", "1", kDigest).error(),
              file.string() + " isn't a JSON object: fix or remove it first");
    EXPECT_EQ(read_file(file), broken);
  }
  // The entry itself would match; the byte order mark in front of it is what makes the file count
  // for nothing.
  write_file(file,
             "\xEF\xBB\xBF{\"approved\": [{\"org\": \"o\", \"handle\": \"h\", \"version\": \"1\", "
             "\"sha256\": \"" +
                 kDigest + "\"}]}");
  EXPECT_FALSE(is_org_skill_approved(home, "o", "h", "1", kDigest));
  // The spaces alone are one byte more than 256 KiB. They are valid after a JSON value, so it is
  // the size that gets the file refused, not its syntax.
  write_file(file, "{\"approved\": []}" + std::string(262'145, ' '));
  EXPECT_EQ(add_org_skill_approval(file, "o", "h", "1", kDigest).error(),
            file.string() + ": too_large");
}

TEST(OrgApprovals, HeldLockMakesTheWriterWait) {
  TempDir tmp;
  const fs::path file = org_skills_file(tmp.path());
  fs::create_directories(file.parent_path());
  // Kept in a variable so that the lock is still held while the writer below tries to take it.
  auto held = store::lock_state_file(file);
  ASSERT_TRUE(held);
  store::LockOptions quick;
  // Shortens the wait to a tenth of a second. The writer gives up with an error once it is over
  // and doesn't write without the lock.
  quick.wait = std::chrono::milliseconds(100);
  EXPECT_EQ(add_org_skill_approval(file, "o", "h", "1", kDigest, 1, quick).error(),
            file.string() + " is being changed by another Larkspur: try again");
}

TEST(OrgCache, NamesAndLimits) {
  // Letters, digits and the signs - _ . + stay, and other characters turn into an underscore, the
  // two bytes of the accented letter into a single one. An empty name and ".." become "_", so a
  // name can't vanish from the path or step up a folder.
  const std::vector<std::pair<std::string, std::string>> names = {{"org-1_a.b+c", "org-1_a.b+c"},
                                                                  {"my skill", "my_skill"},
                                                                  {"..", "_"},
                                                                  {"", "_"},
                                                                  {"1/2", "1_2"},
                                                                  {"caf\xc3\xa9", "caf_"}};
  for (const auto& [in, want] : names)
    EXPECT_EQ(safe_name(in), want) << in;
  // The version is followed by the first 12 digits of the digest, so two packages published under
  // one version get different folders.
  EXPECT_EQ(stored_folder_name("1.2", kDigest), "1.2-aaaaaaaaaaaa");
  EXPECT_TRUE(download_temp_name().starts_with(".download-"));

  const auto limits = package_limits();
  EXPECT_EQ(limits.ratio, 100u);
  EXPECT_EQ(limits.max_entries, 400u);
  // These are 20 MiB in total and 5 MiB for a single file.
  EXPECT_EQ(limits.max_total, 20'971'520u);
  EXPECT_EQ(limits.max_per_file, 5'242'880u);

  // Spaces around the served digest and its letter case don't matter, but its length does: 63 or
  // 65 digits don't match, nor does an empty text.
  EXPECT_TRUE(served_digest_matches("  " + std::string(64, 'A') + "\n", kDigest));
  EXPECT_FALSE(served_digest_matches(std::string(63, 'a'), kDigest));
  EXPECT_FALSE(served_digest_matches(std::string(65, 'a'), kDigest));
  EXPECT_FALSE(served_digest_matches("", kDigest));

  // Three copies stay: the one just stored and the two newest others, here b and c. The rest are
  // listed newest first, so d with time 2 comes before a with time 1.
  EXPECT_EQ(copies_to_prune({{"a", 1}, {"b", 4}, {"new", 9}, {"c", 3}, {"d", 2}}, "new"),
            (std::vector<std::string>{"d", "a"}));
}

TEST(OrgCache, StoresPinsFindsAndPrunes) {
  TempDir tmp;
  const fs::path home = tmp.path();
  int unpacked = 0;
  // Copies the downloaded bytes into SKILL.md, so any text can serve as a package. It counts its
  // calls, which shows below when the cache unpacks and when it reuses a copy.
  const PackageUnpacker unpack =
      [&](const fs::path& archive, const fs::path& dest,
          const archive::ExtractLimits& limits) -> std::expected<void, tools::CallOutcome> {
    EXPECT_EQ(limits.max_entries, package_limits().max_entries);
    EXPECT_TRUE(fs::path(archive).filename().string().starts_with(".download-"));
    ++unpacked;
    fs::create_directories(dest);
    write_file(dest / "SKILL.md", read_file(archive));
    return {};
  };
  const std::string pkg = "package one";
  const std::string digest = store::sha256_hex(pkg);
  std::string upper = digest;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(c));

  // A digest that doesn't match ends the call before unpacking; the count of 1 further down
  // includes no unpacking for this one.
  EXPECT_EQ(cache_org_skill_package(home, "org", "h", "1", std::string(63, 'a'), pkg, unpack)
                .error()
                .message,
            "/h 1: the package's digest doesn't match the Hub's");
  // The slash in the version becomes an underscore in the folder name, and the digest is accepted
  // with a space in front and in capitals.
  auto stored = cache_org_skill_package(home, "org", "h", "1/2", " " + upper, pkg, unpack);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->filename(), "1_2-" + digest.substr(0, 12));
  // The pin sits beside the folder, not in it, and holds the digest trimmed and in small letters
  // whatever form was served.
  EXPECT_EQ(read_file(store::sibling_path(*stored, ".sha256")), digest + "\n");
  auto found = list_org_skill_cache(home, "org", "h", "1/2");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->folder, *stored);
  EXPECT_EQ(found->sha256, digest);
  // Stored already: nothing is unpacked again.
  ASSERT_TRUE(cache_org_skill_package(home, "org", "h", "1/2", digest, pkg, unpack));
  EXPECT_EQ(unpacked, 1);
  // Without its pin, the copy is not trusted; the next store unpacks it afresh.
  fs::remove(store::sibling_path(*stored, ".sha256"));
  EXPECT_FALSE(list_org_skill_cache(home, "org", "h", "1/2"));
  ASSERT_TRUE(cache_org_skill_package(home, "org", "h", "1/2", digest, pkg, unpack));
  EXPECT_EQ(unpacked, 2);

  for (int v = 1; v <= 4; ++v) {
    const std::string p = "version " + std::to_string(v);
    ASSERT_TRUE(cache_org_skill_package(home, "org", "two", std::to_string(v), store::sha256_hex(p),
                                        p, unpack));
    // Distinct write times, newest last.
    fs::last_write_time(org_skill_folder(home, "org", "two") /
                            stored_folder_name(std::to_string(v), store::sha256_hex(p)),
                        fs::file_time_type::clock::now() - std::chrono::hours(10 - v));
  }
  std::vector<std::string> left;
  // The pins lie in the same folder, so only directories are counted. The first character of each
  // name is its version.
  for (const auto& e : fs::directory_iterator(org_skill_folder(home, "org", "two")))
    if (e.is_directory()) left.push_back(e.path().filename().string().substr(0, 1));
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_FALSE(list_org_skill_cache(home, "org", "two", "1"));

  // Fails without creating anything, so the cache has to clean up its own download, and the error
  // has to come through unchanged.
  const PackageUnpacker refuse =
      [](const fs::path&, const fs::path&,
         const archive::ExtractLimits&) -> std::expected<void, tools::CallOutcome> {
    return std::unexpected(tools::CallOutcome::refused("refused: too many entries"));
  };
  auto no = cache_org_skill_package(home, "org", "x", "1", store::sha256_hex("p"), "p", refuse);
  EXPECT_EQ(no.error().message, "refused: too many entries");
  for (const auto& e : fs::directory_iterator(org_skill_folder(home, "org", "x")))
    EXPECT_FALSE(e.path().filename().string().starts_with(".download-"));
}

// A real package through the archive area's extraction: stored, pinned and read back; one over
// the package limits is refused and leaves nothing behind.
TEST(OrgCache, UnpacksRealPackagesUnderTheirLimits) {
  TempDir tmp;
  // The writer gets no practical size limit, so a refusal further down comes from the cache's
  // limits.
  TarGzWriter tar(SIZE_MAX);
  ASSERT_TRUE(tar.add_file(
      "SKILL.md", test::skill_text("deck") + "metadata:\n  larkspur-interpreters: .py=python\n"));
  ASSERT_TRUE(tar.add_file("scripts/make.py", "print(1)\n"));
  const std::string pkg = *tar.finish();
  // No unpacker is passed, so the package goes through the default extraction.
  auto stored =
      cache_org_skill_package(tmp.path(), "org", "deck", "2", store::sha256_hex(pkg), pkg);
  ASSERT_TRUE(stored) << stored.error().message;
  // Handle and version are passed in along with the folder, and the version of the result is the
  // one given here.
  auto skill = read_org_cached_skill(*stored, "deck", "2");
  ASSERT_TRUE(skill) << skill.error();
  EXPECT_EQ(skill->files, (std::vector<std::string>{"SKILL.md", "scripts/make.py"}));
  EXPECT_EQ(skill->scripts, (std::vector<std::string>{"scripts/make.py"}));
  EXPECT_EQ(skill->version, "2");

  TarGzWriter many(SIZE_MAX);
  // One entry more than the 400 allowed. Each holds a single byte, so the size limits aren't what
  // is reached.
  for (int i = 0; i < 401; ++i)
    ASSERT_TRUE(many.add_file("f" + std::to_string(i), "x"));
  const std::string big = *many.finish();
  auto refused =
      cache_org_skill_package(tmp.path(), "org", "many", "1", store::sha256_hex(big), big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, tools::CallOutcome::Kind::refused);
  std::size_t left = 0;
  // The iterator throws if the folder is missing, so this also needs the refused call to have left
  // the skill's folder in place.
  for (const auto& e : fs::directory_iterator(org_skill_folder(tmp.path(), "org", "many")))
    left += e.path().filename().string().starts_with(".download-") ? 1 : 0;
  EXPECT_EQ(left, 0u);
  EXPECT_FALSE(list_org_skill_cache(tmp.path(), "org", "many", "1"));
}

TEST(OrgFetch, CardHeadersAndQuery) {
  // The question travels as an error answer of kind "ask". An empty organisation name is replaced
  // by "your organization", while a given one appears as it is.
  const Json card = org_skill_consent_card("deck", "2", "", "scripts/make.py");
  EXPECT_EQ(card, (Json{{"ok", false},
                        {"error",
                         {{"kind", "ask"},
                          {"for", "skill.version"},
                          {"message",
                           "Run scripts of your organization's skill /deck v2? Published in your "
                           "organization. It runs on this computer under your permission mode: "
                           "waiting for the user's yes"},
                          {"rule", ""},
                          {"sandboxed", false},
                          {"subject", "org:deck/scripts/make.py"},
                          {"handle", "deck"},
                          {"version", "2"},
                          {"org", "your organization"}}}}));
  EXPECT_EQ(org_skill_consent_card("deck", "2", "Acme", "s")["error"]["org"], "Acme");

  // Names are matched in any letter case and values are trimmed. A value with a control character
  // reads as empty, the same as a missing header, so the caller can't tell the two apart.
  const hub::TransportHeaders headers = {
      {"X-Skill-Version", " 1.2 "}, {"x-skill-sha256", "ab\x01"}, {"Content-Length", "9"}};
  EXPECT_EQ(header_value(headers, "x-skill-version"), "1.2");
  EXPECT_EQ(header_value(headers, "x-skill-sha256"), "");
  EXPECT_EQ(header_value(headers, "x-missing"), "");
  // This is form encoding: a space becomes a plus sign, the slash and the ampersand are escaped,
  // and the dot stays.
  EXPECT_EQ(form_encode("1.0 beta/&x"), "1.0+beta%2F%26x");
  EXPECT_EQ(form_encode(""), "");
}

// The user's yes to a version whose approval can't be written is not used up: the card counts
// again, so answering once more approves it (the mark used to be gone with the failed write).
TEST(OrgFetch, AYesWhoseApprovalCantBeWrittenCanBeGivenAgain) {
  // The policy is one per process, so whatever an earlier test stored is cleared first.
  ASSERT_TRUE(workspaces::store_org_policy({}));
  devhub::DevHub hub;
  ASSERT_TRUE(hub.start());
  const hub::HubClient client(hub.base_url(), hub.token());
  // Links the account to organisation "o1". The package has to be cached under the same id further
  // down, or the fetch wouldn't find it there.
  ASSERT_TRUE(hub::send_hub_request(
      client, "POST", "/_devhub/kob",
      Json{{"account", {{"state", "linked"}, {"org", {{"uuid", "o1"}, {"name", "Acme"}}}}}}));

  TempDir tmp;
  const fs::path home = tmp.path();
  // The package is in the cache already, so nothing but the account is asked of the Hub.
  const std::string pkg = test::skill_text("deck");
  const PackageUnpacker unpack =
      [](const fs::path& archive, const fs::path& dest,
         const archive::ExtractLimits&) -> std::expected<void, tools::CallOutcome> {
    fs::create_directories(dest);
    write_file(dest / "SKILL.md", read_file(archive));
    return {};
  };
  ASSERT_TRUE(
      cache_org_skill_package(home, "o1", "deck", "2", store::sha256_hex(pkg), pkg, unpack));

  // Remembers the card between the calls, so the three fetches below have to share this one
  // object.
  policy::CardMemory cards;
  OrgFetchServices services;
  // These functions capture local variables by reference, so the client and the home path have to
  // outlive the services.
  services.hub = [&] { return std::expected<hub::HubClient, std::string>(client); };
  services.home = [&] { return store::Home{home.string(), "LARKSPUR_HOME", {}, {}}; };
  services.cards = &cards;
  // The consent is still empty, so the first fetch finishes with a card instead of a skill.
  OrgFetchRequest request{"ws", "s1", Json{{"handle", "deck"}}, "deck", "scripts/make.py", "2", {}};

  auto asked = fetch_org_skill(request, services);
  ASSERT_EQ(asked.kind, OrgFetchOutcome::Kind::finished) << asked.error;
  EXPECT_EQ(asked.answer["error"]["kind"], "ask");

  // The approvals file can't be made: its folder is a file.
  write_file(home / "state", "not a folder");
  // The yes is given only after the card was shown, and the same request is then used for both
  // attempts.
  request.consent = "version";
  auto failed = fetch_org_skill(request, services);
  ASSERT_EQ(failed.kind, OrgFetchOutcome::Kind::error);
  EXPECT_EQ(failed.error, (home / "state").string() + ": Not a directory");
  // The failed write leaves no approval behind, so the package isn't ready even though it is in
  // the cache.
  EXPECT_FALSE(is_org_skill_approved(home, "o1", "deck", "2", store::sha256_hex(pkg)));

  fs::remove(home / "state");
  // The request is unchanged. Only the blocking file is gone, so the kept yes is what lets this
  // attempt through without another card.
  auto ready = fetch_org_skill(request, services);
  ASSERT_EQ(ready.kind, OrgFetchOutcome::Kind::ready) << ready.error << ready.answer;
  EXPECT_EQ(ready.record.handle, "deck");
  EXPECT_TRUE(is_org_skill_approved(home, "o1", "deck", "2", store::sha256_hex(pkg)));
  // The yes was used by the approval that was written: it answers no further card.
  EXPECT_EQ(cards.size(), 0u);
}

}  // namespace
}  // namespace larkspur::skills
