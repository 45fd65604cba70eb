#include "skills/discovery.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "skills/skill_fixture.hpp"
#include "store/digest.hpp"

namespace larkspur::skills {
namespace {

using larkspur::test::TempDir;
using test::make_skill;
using test::write_file;
using Refused = std::vector<std::pair<std::string, std::string>>;

// A workspace folder and a program home folder side by side.
struct Places {
  TempDir tmp;
  fs::path ws = tmp / "ws";
  fs::path home = tmp / "home";
  fs::path larkspur = ws / ".larkspur" / "skills";
  fs::path claude = ws / ".claude" / "skills";
  fs::path user = home / "skills";
  Places() {
    fs::create_directories(ws);
    fs::create_directories(home);
  }
  DiscoveryResult discover(const std::vector<OrgSkill>& org = {}, workspaces::Policy policy = {},
                           const std::vector<std::string>& disabled = {},
                           const std::vector<std::string>& commands = {},
                           const std::vector<std::string>& seen = {}) const {
    return discover_skills(home, ws, org, policy, disabled, commands, seen);
  }
};

Refused refused_of(const DiscoveryResult& r) {
  Refused out;
  for (const auto& x : r.refused)
    out.emplace_back(x.path, x.reason);
  return out;
}

std::vector<std::string> paths_of(const DiscoveryResult& r) {
  std::vector<std::string> out;
  for (const auto& s : r.skills)
    out.push_back(s.path);
  return out;
}

TEST(Discovery, NothingToReadGivesOnlyTheOrganisation) {
  EXPECT_TRUE(discover_skills({}, {}, {}, {}, {}, {}, {}).skills.empty());
  auto r = discover_skills({}, {}, {{"deck", "Slides", "3"}}, {}, {}, {}, {});
  ASSERT_EQ(r.skills.size(), 1u);
  EXPECT_EQ(r.skills[0].path, "org:deck");
  EXPECT_EQ(r.skills[0].origin, "kob");
  EXPECT_EQ(r.skills[0].version, "3");
  EXPECT_FALSE(r.skills[0].folder.has_value());
  EXPECT_TRUE(r.refused.empty());
}

TEST(Discovery, NearestSourceWinsAName) {
  Places p;
  make_skill(p.larkspur, "pdf-tools");
  make_skill(p.claude, "pdf-tools");
  make_skill(p.user, "pdf-tools");
  make_skill(p.claude, "only-claude");
  auto r = p.discover({{"pdf-tools", "org's", "1"}});
  EXPECT_EQ(paths_of(r), (std::vector<std::string>{"ws:.claude/skills/only-claude",
                                                   "ws:.larkspur/skills/pdf-tools"}));
  EXPECT_EQ(r.skills[1].origin, "larkspur");
  EXPECT_EQ(r.skills[1].shadows,
            (std::vector<std::string>{"ws:.claude/skills/pdf-tools", "home:skills/pdf-tools",
                                      "org:pdf-tools"}));
  EXPECT_EQ(refused_of(r), (Refused{{"home:skills/pdf-tools", "shadowed"},
                                    {"org:pdf-tools", "shadowed"},
                                    {"ws:.claude/skills/pdf-tools", "shadowed"}}));
  for (const auto& x : r.refused)
    EXPECT_EQ(x.by, "ws:.larkspur/skills/pdf-tools");
}

TEST(Discovery, DisabledAndCommandNamesTakeNoPartInPrecedence) {
  Places p;
  make_skill(p.larkspur, "pdf-tools");
  make_skill(p.user, "pdf-tools");
  make_skill(p.user, "new");
  const std::vector<OrgSkill> org{{"pdf-tools", "", ""}, {"new", "", ""}};

  auto all = p.discover(org, {}, {"pdf-tools"});
  EXPECT_EQ(refused_of(all), (Refused{{"home:skills/pdf-tools", "disabled"},
                                      {"org:new", "shadowed"},
                                      {"org:pdf-tools", "disabled"},
                                      {"ws:.larkspur/skills/pdf-tools", "disabled"}}));

  auto project_only = p.discover(org, {}, {"project:pdf-tools"});
  ASSERT_EQ(paths_of(project_only),
            (std::vector<std::string>{"home:skills/new", "home:skills/pdf-tools"}));
  EXPECT_EQ(project_only.skills[1].shadows, (std::vector<std::string>{"org:pdf-tools"}));

  auto clash = p.discover(org, {}, {}, {"new", "plan"});
  EXPECT_EQ(refused_of(clash), (Refused{{"home:skills/new", "command_clash"},
                                        {"home:skills/pdf-tools", "shadowed"},
                                        {"org:new", "command_clash"},
                                        {"org:pdf-tools", "shadowed"}}));
}

TEST(Discovery, PolicyTurnsSourcesOffFolderByFolder) {
  Places p;
  make_skill(p.larkspur, "alpha");
  make_skill(p.user, "beta");
  fs::create_directories(p.user);
  fs::create_symlink(p.tmp / "nowhere", p.user / "dangling");

  workspaces::Policy only_org;
  only_org.skill_sources = std::vector<std::string>{"org"};
  auto r = p.discover({{"gamma", "", ""}}, only_org);
  EXPECT_EQ(paths_of(r), (std::vector<std::string>{"org:gamma"}));
  EXPECT_EQ(refused_of(r), (Refused{{"home:skills/beta", "source_off"},
                                    {"home:skills/dangling", "broken_link"},
                                    {"ws:.larkspur/skills/alpha", "source_off"}}));

  workspaces::Policy none;
  none.skill_sources = std::vector<std::string>{};
  auto off = p.discover({{"gamma", "", ""}}, none);
  EXPECT_TRUE(off.skills.empty());
  EXPECT_EQ(refused_of(off).front(),
            (std::pair<std::string, std::string>{"home:skills/beta", "source_off"}));
  EXPECT_EQ(refused_of(off)[2], (std::pair<std::string, std::string>{"org:gamma", "source_off"}));
}

TEST(Discovery, EachBrokenSkillFolderIsLeftOutWithItsReason) {
  Places p;
  make_skill(p.larkspur, "PDF", "pdf");
  make_skill(p.larkspur, "pdf");
  make_skill(p.larkspur, "Pdf", "pdf");
  fs::create_directories(p.larkspur / "lower");
  write_file(p.larkspur / "lower" / "skill.md", test::skill_text("lower"));
  fs::create_directories(p.larkspur / "md-folder" / "SKILL.md");
  make_skill(p.tmp.path(), "outside");
  fs::create_directories(p.larkspur / "escape-md");
  fs::create_symlink(p.tmp / "outside" / "SKILL.md", p.larkspur / "escape-md" / "SKILL.md");
  fs::create_directories(p.larkspur / "dangling-md");
  fs::create_symlink(p.tmp / "gone", p.larkspur / "dangling-md" / "SKILL.md");
  fs::create_directories(p.larkspur / "fifo");
  ASSERT_EQ(::mkfifo((p.larkspur / "fifo" / "SKILL.md").c_str(), 0600), 0);
  fs::create_directories(p.larkspur / "huge");
  write_file(p.larkspur / "huge" / "SKILL.md",
             test::skill_text("huge") + std::string(262'145, 'x'));
  fs::create_directories(p.larkspur / "latin1");
  write_file(p.larkspur / "latin1" / "SKILL.md", test::skill_text("latin1", "caf\xe9"));
  make_skill(p.larkspur, "mismatch", "other");
  fs::create_directories(p.larkspur / "no-front");
  write_file(p.larkspur / "no-front" / "SKILL.md", "just text\n");
  fs::create_directories(p.larkspur / "dupe");
  write_file(p.larkspur / "dupe" / "SKILL.md", "---\nname: dupe\nname: dupe\n---\n");
  fs::create_symlink(p.tmp / "outside", p.larkspur / "linked-out");
  write_file(p.larkspur / "plain-file", "not a skill");
  make_skill(p.larkspur, ".hidden");
  // Windows line ends and a byte-order mark are read like any other text.
  fs::create_directories(p.larkspur / "crlf");
  const std::string crlf =
      "\xEF\xBB\xBF---\r\nname: crlf\r\ndescription: Windows lines\r\n---\r\nBody\r\n";
  write_file(p.larkspur / "crlf" / "SKILL.md", crlf);

  auto r = p.discover();
  EXPECT_EQ(paths_of(r), (std::vector<std::string>{"ws:.larkspur/skills/crlf"}));
  EXPECT_EQ(r.skills[0].sha256,
            store::sha256_hex("---\nname: crlf\ndescription: Windows lines\n---\nBody\n"));
  const std::string L = "ws:.larkspur/skills/";
  EXPECT_EQ(refused_of(r), (Refused{{L + "PDF", "case_clash"},
                                    {L + "Pdf", "case_clash"},
                                    {L + "dangling-md", "broken_link"},
                                    {L + "dupe", "invalid_frontmatter"},
                                    {L + "escape-md", "link_escape"},
                                    {L + "fifo", "no_skill_md"},
                                    {L + "huge", "too_large"},
                                    {L + "latin1", "not_utf8"},
                                    {L + "linked-out", "link_escape"},
                                    {L + "lower", "no_skill_md"},
                                    {L + "md-folder", "no_skill_md"},
                                    {L + "mismatch", "name_mismatch"},
                                    {L + "no-front", "no_frontmatter"},
                                    {L + "pdf", "case_clash"}}));
}

TEST(Discovery, DotFolderLinksStayInsideTheWorkspace) {
  Places p;
  make_skill(p.tmp / "elsewhere" / "skills", "far");
  fs::create_symlink(p.tmp / "elsewhere", p.ws / ".larkspur");
  make_skill(p.claude, "near");
  fs::create_directories(p.ws / "inner" / "skills");
  make_skill(p.ws / "inner" / "skills", "inside");
  auto r = p.discover();
  EXPECT_EQ(paths_of(r), (std::vector<std::string>{"ws:.claude/skills/near"}));
  EXPECT_EQ(refused_of(r), (Refused{{"ws:.larkspur", "link_escape"}}));

  fs::remove(p.ws / ".larkspur");
  fs::create_symlink(p.ws / "inner", p.ws / ".larkspur");
  EXPECT_EQ(paths_of(p.discover()),
            (std::vector<std::string>{"ws:.larkspur/skills/inside", "ws:.claude/skills/near"}));

  fs::remove(p.ws / ".larkspur");
  fs::create_symlink(p.ws / "gone", p.ws / ".larkspur");
  EXPECT_EQ(refused_of(p.discover()), (Refused{{"ws:.larkspur", "broken_link"}}));
}

TEST(Discovery, HomeSkillsFolderMayLiveAnywhereButItsSkillsMayNotLeaveIt) {
  Places p;
  fs::path real = p.tmp / "shared-skills";
  make_skill(real, "mine");
  make_skill(p.tmp / "other", "theirs");
  fs::create_symlink(p.tmp / "other" / "theirs", real / "theirs");
  fs::create_symlink(real, p.user);
  auto r = p.discover();
  EXPECT_EQ(paths_of(r), (std::vector<std::string>{"home:skills/mine"}));
  EXPECT_EQ(refused_of(r), (Refused{{"home:skills/theirs", "link_escape"}}));
}

TEST(Discovery, FilesAreListedWithinTheWalksLimits) {
  Places p;
  fs::path dir = make_skill(p.larkspur, "big");
  for (int i = 0; i < 150; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s/f%03d.txt", i % 2 ? "scripts" : "notes", i);
    fs::create_directories(dir / fs::path(name).parent_path());
    write_file(dir / name, "x");
  }
  auto big = p.discover();
  ASSERT_EQ(big.skills.size(), 1u);
  const auto& files = big.skills[0].files;
  ASSERT_EQ(files.size(), 100u);
  EXPECT_EQ(files.front(), "SKILL.md");
  EXPECT_EQ(files.back(), "scripts/f047.txt");
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  EXPECT_EQ(big.skills[0].scripts.size(), 24u);

  fs::path deep = make_skill(p.user, "deep");
  fs::path d8 = deep / "1/2/3/4/5/6/7";
  fs::create_directories(d8 / "8");
  write_file(d8 / "at-depth-8", "x");
  write_file(d8 / "8" / "at-depth-9", "x");
  const std::string long240 = std::string(240, 'a');
  write_file(deep / long240, "x");
  write_file(deep / (std::string(241, 'b')), "x");
  for (const char* name : {".env", ".env.local", "id_rsa", ".env.example", ".editorconfig"})
    write_file(deep / name, "x");
  for (const char* heavy : {".git", "node_modules", ".venv", "__pycache__"}) {
    fs::create_directories(deep / heavy);
    write_file(deep / heavy / "inside", "x");
  }
  fs::create_symlink(p.tmp / "home", deep / "out");  // a link out of the folder
  ASSERT_EQ(::mkfifo((deep / "pipe").c_str(), 0600), 0);
  auto r = p.discover();
  auto found = std::ranges::find(r.skills, "deep", &SkillRecord::handle);
  ASSERT_NE(found, r.skills.end());
  EXPECT_EQ(found->files,
            (std::vector<std::string>{".editorconfig", ".env.example", "1/2/3/4/5/6/7/at-depth-8",
                                      "SKILL.md", long240}));
}

// The walk opens what is no link from its own folder and resolves only the links: one to a file
// or a folder inside the skill is listed under its own name, beside its target; one out of the
// skill, one that leads nowhere and a name that is not UTF-8 are handled as before.
TEST(Discovery, LinksInsideASkillAreFollowedOnlyWhileTheyStayInside) {
  Places p;
  fs::path dir = make_skill(p.larkspur, "linked");
  fs::create_directories(dir / "docs");
  write_file(dir / "docs" / "guide.md", "x");
  write_file(dir / "caf\xe9.txt", "x");
  fs::create_symlink(dir / "docs" / "guide.md", dir / "guide-link.md");
  fs::create_symlink(dir / "docs", dir / "docs-link");
  fs::create_symlink(p.tmp / "gone", dir / "dangling");
  fs::create_symlink(p.tmp.path(), dir / "out");
  auto r = p.discover();
  ASSERT_EQ(r.skills.size(), 1u);
  EXPECT_EQ(r.skills[0].files,
            (std::vector<std::string>{"SKILL.md", "caf\xef\xbf\xbd.txt", "docs-link/guide.md",
                                      "docs/guide.md", "guide-link.md"}));
  EXPECT_EQ(list_skill_files(dir, 3),
            (std::vector<std::string>{"SKILL.md", "caf\xef\xbf\xbd.txt", "docs-link/guide.md"}));
}

TEST(Discovery, NewProjectSkillsAreNoticedUntilSeen) {
  Places p;
  make_skill(p.larkspur, "zeta");
  make_skill(p.claude, "alpha");
  make_skill(p.claude, "zeta");
  make_skill(p.larkspur, "off");
  auto r = p.discover({}, {}, {"off"});
  ASSERT_EQ(r.notices.size(), 1u);
  EXPECT_EQ(r.notices[0].kind, "new_project_skills");
  EXPECT_EQ(r.notices[0].handles, (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_TRUE(p.discover({}, {}, {"off"}, {}, {"alpha", "zeta"}).notices.empty());
}

TEST(Discovery, FindsOneLocalSkillByItsHandle) {
  Places p;
  make_skill(p.user, "pdf-tools");
  auto found = find_local_skill("  /PDF-Tools ", p.home, p.ws, {}, {}, {});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, "home:skills/pdf-tools");
  EXPECT_EQ(found->folder, fs::canonical(p.user / "pdf-tools"));
  EXPECT_FALSE(find_local_skill("//pdf-tools", p.home, p.ws, {}, {"user:pdf-tools"}, {}));
  EXPECT_FALSE(find_local_skill("deck", p.home, p.ws, {}, {}, {}));
}

TEST(Discovery, JsonFormsKeepTheirKeyOrder) {
  SkillRecord r;
  r.handle = "x";
  r.source = "org";
  r.origin = "kob";
  r.path = "org:x";
  r.version = "2";
  EXPECT_EQ(skill_record_to_json(r).dump(),
            R"({"handle":"x","source":"org","origin":"kob","path":"org:x","description":"",)"
            R"("model_invocable":true,"user_invocable":true,"argument_hint":"","interpreters":{},)"
            R"("files":[],"scripts":[],"shadows":[],"version":"2"})");
  r.version.reset();
  r.sha256 = "ab";
  EXPECT_TRUE(skill_record_to_json(r).contains("sha256"));
  EXPECT_FALSE(skill_record_to_json(r).contains("version"));
  EXPECT_EQ(refused_skill_to_json({"p", "shadowed", "q"}).dump(),
            R"({"path":"p","reason":"shadowed","by":"q"})");
  EXPECT_EQ(refused_skill_to_json({"p", "disabled", std::nullopt}).dump(),
            R"({"path":"p","reason":"disabled"})");
  EXPECT_EQ(
      notice_to_json({"new_project_skills", std::nullopt, std::vector<std::string>{"a"}}).dump(),
      R"({"kind":"new_project_skills","handles":["a"]})");
}

}  // namespace
}  // namespace larkspur::skills
