#include "workspaces/local_settings.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/digest.hpp"
#include "workspaces/places_fixture.hpp"

namespace larkspur {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Runs `writer` in a child process and kills it as it enters its `step`-th system call: the
// killed child's pid, left unreaped (a zombie) for the caller to reap, or 0 when it finished
// first; nullopt where a process may not trace its child.
std::optional<pid_t> kill_at_system_call(long step, const std::function<void()>& writer) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(99);
    ::raise(SIGSTOP);
    writer();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFSTOPPED(status)) return std::nullopt;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  long entries = 0;
  int deliver = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
    deliver = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) || WIFSIGNALED(status)) return 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);  // a signal of its own: passed on
      continue;
    }
    __ptrace_syscall_info info{};
    ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY && ++entries == step) {
      ::kill(child, SIGKILL);
      // Ended once it can be waited for; it is not reaped here.
      siginfo_t ended{};
      ::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT);
      return child;
    }
  }
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class LocalSettings : public ::testing::Test {
 protected:
  LocalSettings() {
    fs::create_directories(dir / "proj");
    folder = fs::canonical(dir / "proj");
    home = dir / "lh";
  }
  fs::path file() const { return folder / ".larkspur" / "settings.local.json"; }
  std::expected<std::string, std::string> save(const workspaces::WorkspaceEdit& edit,
                                               std::optional<workspaces::EntryPermissions> entry = {
                                                   workspaces::EntryPermissions{{}, "ask", true}}) {
    return workspaces::save_local_settings(home, folder, entry, edit, rules);
  }
  std::optional<std::string> sealed() const {
    auto r = workspaces::read_folder_record(home, folder);
    return r ? r->local_sha256 : std::nullopt;
  }

  test::TempDir dir;
  fs::path folder, home;
  workspaces::RuleSyntax rules = test::fake_rules();
};

TEST_F(LocalSettings, FirstRuleCreatesFileGitignoreAndSeal) {
  auto r = save(workspaces::AddRule{"cmd.run:pnpm test*"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "cmd.run: pnpm test*");
  EXPECT_EQ(test::read_file(file()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"permissions\": {\n"
            "    \"mode\": \"ask\",\n"
            "    \"allow\": [\n"
            "      \"cmd.run: pnpm test*\"\n"
            "    ]\n"
            "  },\n"
            "  \"check\": true\n"
            "}\n");
  EXPECT_EQ(test::read_file(folder / ".larkspur" / ".gitignore"), "settings.local.json\n");
  EXPECT_EQ(sealed(), store::sha256_hex(test::read_file(file())));
  EXPECT_FALSE(fs::exists(file().string() + ".lock"));

  // The same rule again writes nothing and keeps the seal.
  auto at = workspaces::read_folder_record(home, folder)->at;
  std::string before = test::read_file(file());
  EXPECT_EQ(*save(workspaces::AddRule{"cmd.run: pnpm test*"}), "cmd.run: pnpm test*");
  EXPECT_EQ(test::read_file(file()), before);
  EXPECT_EQ(workspaces::read_folder_record(home, folder)->at, at);
}

// A rule edit killed at any moment leaves the file's rules in force and the file editable. The
// file and its digest used to be two separate writes: a kill between them left every rule
// ignored and every later edit refused as "changed outside Larkspur".
TEST_F(LocalSettings, AWriterKilledAtAnyStepLeavesTheFileSealed) {
  ASSERT_TRUE(save(workspaces::AddRule{"cmd.run: a*"}));
  const fs::path start = dir / "start";
  fs::create_directories(start);
  fs::copy(folder / ".larkspur", start / "dot", fs::copy_options::recursive);
  fs::copy(home, start / "home", fs::copy_options::recursive);
  const std::vector<std::string> dot_names = names_in(folder / ".larkspur");
  long step = 1;
  for (;; ++step) {
    SCOPED_TRACE("killed at system call " + std::to_string(step));
    fs::remove_all(folder / ".larkspur");
    fs::remove_all(home);
    fs::copy(start / "dot", folder / ".larkspur", fs::copy_options::recursive);
    fs::copy(start / "home", home, fs::copy_options::recursive);
    auto killed =
        kill_at_system_call(step, [&] { (void)save(workspaces::AddRule{"cmd.run: b*"}); });
    if (!killed) GTEST_SKIP() << "a process may not trace its child here";
    if (*killed == 0) break;
    // The killed writer stays unreaped until the next edit is done, as a parent that is slow to
    // reap leaves it: its temporary files used to survive that edit.
    struct Reap {
      pid_t pid;
      ~Reap() { ::waitpid(pid, nullptr, 0); }
    } reap{*killed};
    // The rules in force are the old ones or the new ones, never none.
    const std::string bytes = test::read_file(file());
    ASSERT_TRUE(
        workspaces::local_settings_match(bytes, workspaces::read_folder_record(home, folder)));
    auto allow = ordered_json::parse(bytes)["permissions"]["allow"];
    EXPECT_TRUE(allow == ordered_json({"cmd.run: a*"}) ||
                allow == ordered_json({"cmd.run: a*", "cmd.run: b*"}))
        << allow.dump();
    // The writer's locks outlive it for a few seconds; the next writer would wait them out.
    fs::remove(file().string() + ".lock");
    fs::remove(workspaces::folders_file(home).string() + ".lock");
    auto next = save(workspaces::AddRule{"cmd.run: c*"});
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(workspaces::local_settings_match(test::read_file(file()),
                                                 workspaces::read_folder_record(home, folder)));
    // And the dead writer's temporary files are gone with that edit.
    EXPECT_EQ(names_in(folder / ".larkspur"), dot_names);
    EXPECT_EQ(names_in(home / "state"), std::vector<std::string>{"folders.json"});
  }
  EXPECT_GT(step, 20) << "the edit makes that many system calls at least";
}

TEST_F(LocalSettings, StartsFromTheEntryKeepingOnlyGoodRules) {
  workspaces::EntryPermissions entry{
      {"cmd.run: make", "nonsense", "fs.write:src/*"}, "workspace", false};
  ASSERT_TRUE(save(workspaces::SetMode{"accept_edits"}, entry));
  auto doc = ordered_json::parse(test::read_file(file()));
  EXPECT_EQ(
      doc.dump(),
      R"({"version":1,"permissions":{"mode":"accept_edits","allow":["cmd.run: make","fs.write: src/*"]},"check":false})");
}

TEST_F(LocalSettings, ABrokenSealRefusesEditsUntilKeptOrReset) {
  ASSERT_TRUE(save(workspaces::AddRule{"cmd.run: a"}));
  std::string text = test::read_file(file());
  text.insert(1, " ");  // a hand edit anywhere breaks the seal
  test::write_file(file(), text);
  const std::string refused =
      "this folder's permission settings changed outside Larkspur: keep or reset them first";
  for (const workspaces::WorkspaceEdit& e :
       {workspaces::WorkspaceEdit{workspaces::SetCheck{false}},
        workspaces::WorkspaceEdit{workspaces::DisableSkills{{"s"}}},
        workspaces::WorkspaceEdit{workspaces::SetMode{"free"}}}) {
    auto r = save(e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), refused);
    EXPECT_EQ(test::read_file(file()), text);
  }

  ASSERT_TRUE(workspaces::accept_local_settings(home, folder));
  EXPECT_EQ(sealed(), store::sha256_hex(text));
  ASSERT_TRUE(save(workspaces::SetCheck{false}));

  test::write_file(file(), test::read_file(file()) + " ");
  ASSERT_FALSE(save(workspaces::SetCheck{true}));
  ASSERT_TRUE(workspaces::reset_local_settings(home, folder));
  auto doc = ordered_json::parse(test::read_file(file()));
  EXPECT_EQ(doc.dump(), R"({"version":1,"check":false})");
  EXPECT_EQ(sealed(), store::sha256_hex(test::read_file(file())));
  // The next permission edit starts the permissions afresh from the entry.
  ASSERT_TRUE(save(workspaces::AddRule{"cmd.run: b"}));
  EXPECT_EQ(ordered_json::parse(test::read_file(file()))["permissions"]["allow"],
            ordered_json::parse(R"(["cmd.run: b"])"));
}

TEST_F(LocalSettings, HandWrittenPermissionsNeedAcceptance) {
  fs::create_directories(folder / ".larkspur");
  test::write_file(file(), R"({"permissions": {"mode": "workspace"}})");
  EXPECT_FALSE(save(workspaces::AddRule{"cmd.run: x"}));
  ASSERT_TRUE(workspaces::accept_local_settings(home, folder));
  ASSERT_TRUE(save(workspaces::AddRule{"cmd.run: x"}));
}

TEST_F(LocalSettings, SkillsAloneAreNeverRefused) {
  ASSERT_TRUE(save(workspaces::DisableSkills{{"b", "a"}}));
  EXPECT_EQ(ordered_json::parse(test::read_file(file())).dump(),
            R"({"version":1,"skills":{"disabled":["b","a"]}})");
  test::write_file(file(), R"({"skills": {"disabled": ["b", "a"]}, "x": 1})");  // no seal
  std::string before = test::read_file(file());
  ASSERT_TRUE(save(workspaces::DisableSkills{{"a"}}));
  EXPECT_EQ(test::read_file(file()), before);
  ASSERT_TRUE(save(workspaces::SetCheck{false}));
  EXPECT_EQ(
      ordered_json::parse(test::read_file(file())).dump(),
      R"({"skills":{"disabled":["b","a"]},"x":1,"permissions":{"mode":"ask","allow":[]},"check":false})");
}

TEST_F(LocalSettings, RefusedEditsWriteNothing) {
  ASSERT_TRUE(save(workspaces::AddRule{"cmd.run: a"}));
  std::string before = test::read_file(file());
  EXPECT_EQ(save(workspaces::SetMode{"free"}).error(),
            "a folder keeps ask, accept_edits or workspace");
  EXPECT_EQ(save(workspaces::AddRule{"nope"}).error(),
            "a rule is `kind: pattern`, like `cmd.run: pnpm test*`");
  EXPECT_EQ(test::read_file(file()), before);
  ASSERT_TRUE(save(workspaces::RemoveRule{"  cmd.run: a  "}));
  EXPECT_EQ(ordered_json::parse(test::read_file(file()))["permissions"]["allow"],
            ordered_json::array());
}

TEST_F(LocalSettings, GitignoreGetsItsLineOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "settings.local.json\n"},
      {"rooted form with spaces", "x\n  /settings.local.json  \n", "x\n  /settings.local.json  \n"},
      {"no final line feed", "a\nb", "a\nb\nsettings.local.json\n"},
      {"carriage returns", "a\r\nb\r\n", "a\nb\nsettings.local.json\n"},
      {"already there", "settings.local.json\r\n", "settings.local.json\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / ".larkspur");
    if (c.before) {
      fs::create_directories(folder / ".larkspur");
      test::write_file(folder / ".larkspur" / ".gitignore", *c.before);
    }
    ASSERT_TRUE(save(workspaces::DisableSkills{{"s"}}));
    EXPECT_EQ(test::read_file(folder / ".larkspur" / ".gitignore"), c.after);
  }
}

TEST_F(LocalSettings, NeverWritesThroughLinksOrOutOfTheFolder) {
  fs::create_directories(dir / "elsewhere");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const fs::path dot = folder / ".larkspur";
  const std::vector<Case> cases = {
      {"dot-folder links out", [&] { fs::create_directory_symlink(dir / "elsewhere", dot); },
       dot.string() + ": a link or file out of the folder; Larkspur won't write there"},
      {"dot-folder is a file", [&] { test::write_file(dot, "x"); },
       dot.string() + ": a link or file out of the folder; Larkspur won't write there"},
      {"settings file is a link",
       [&] {
         fs::create_directories(dot);
         test::write_file(dir / "elsewhere" / "target.json", "{}");
         fs::create_symlink(dir / "elsewhere" / "target.json", dot / "settings.local.json");
       },
       (dot / "settings.local.json").string() + ": a link; Larkspur won't write through it"},
      {"settings file is a fifo",
       [&] {
         fs::create_directories(dot);
         ::mkfifo((dot / "settings.local.json").c_str(), 0600);
       },
       (dot / "settings.local.json").string() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dot);
    c.arrange();
    auto r = save(workspaces::AddRule{"cmd.run: x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "settings.local.json"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / ".gitignore"));
    for (auto fn : {workspaces::accept_local_settings, workspaces::reset_local_settings})
      EXPECT_EQ(fn(home, folder, {}).error(), c.error);
  }
  EXPECT_EQ(test::read_file(dir / "elsewhere" / "target.json"), "{}");

  // A dot-folder that links to a folder inside the workspace is fine.
  fs::remove_all(dot);
  fs::create_directories(folder / "inner");
  fs::create_directory_symlink(folder / "inner", dot);
  EXPECT_TRUE(save(workspaces::AddRule{"cmd.run: x"}));
  EXPECT_TRUE(fs::exists(folder / "inner" / "settings.local.json"));
}

// A .gitignore that is a FIFO would hang a plain read; one that is a link would be written
// through. Either refuses the edit before anything is written: the rule used to be written and
// sealed, in effect, while the answer was a failure.
TEST_F(LocalSettings, GitignoreMustBeARegularFile) {
  const fs::path gitignore = folder / ".larkspur" / ".gitignore";
  fs::create_directories(gitignore.parent_path());
  ASSERT_EQ(::mkfifo(gitignore.c_str(), 0600), 0);
  EXPECT_EQ(save(workspaces::AddRule{"cmd.run: make*"}).error(),
            gitignore.string() + ": not a regular file");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(sealed(), std::nullopt);
  fs::remove(gitignore);
  test::write_file(dir / "elsewhere.txt", "x\n");
  fs::create_symlink(dir / "elsewhere.txt", gitignore);
  EXPECT_EQ(save(workspaces::AddRule{"cmd.run: make*"}).error(),
            gitignore.string() + ": a link; Larkspur won't write through it");
  EXPECT_EQ(test::read_file(dir / "elsewhere.txt"), "x\n");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(sealed(), std::nullopt);
}

// The settings file is checked to be a regular file before its lock is taken; a FIFO put in its
// place meanwhile used to be opened with a plain blocking open under the lock, which froze the
// caller until a writer came. What is read under the lock is judged again, on what was opened.
TEST_F(LocalSettings, AFifoSwappedInAfterTheCheckIsRefusedWithoutWaiting) {
  using namespace std::chrono_literals;
  using Step = std::function<std::expected<void, std::string>(const store::LockOptions&)>;
  const std::vector<std::pair<std::string, Step>> steps = {
      {"an edit",
       [&](const store::LockOptions& o) -> std::expected<void, std::string> {
         auto r = workspaces::save_local_settings(home, folder, {},
                                                  workspaces::AddRule{"cmd.run: x"}, rules, o);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"keep",
       [&](const store::LockOptions& o) {
         return workspaces::accept_local_settings(home, folder, o);
       }},
      {"reset",
       [&](const store::LockOptions& o) {
         return workspaces::reset_local_settings(home, folder, o);
       }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    fs::remove_all(folder / ".larkspur");
    ASSERT_TRUE(save(workspaces::AddRule{"cmd.run: a*"}));
    // Holding the file's lock keeps the step between its check and its read.
    auto held = store::lock_state_file(file());
    ASSERT_TRUE(held) << held.error();
    store::LockOptions patient;
    patient.wait = 20s;
    auto running = std::async(std::launch::async, [&] { return step(patient); });
    std::this_thread::sleep_for(300ms);  // the step has looked at the file by now
    fs::remove(file());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    held->unlock();
    if (running.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "the step waited on the FIFO";
      int writer = ::open(file().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), file().string() + ": not a regular file");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file())));
  }
}

TEST_F(LocalSettings, ResetAndAcceptWithoutAFile) {
  ASSERT_TRUE(workspaces::reset_local_settings(home, folder));
  EXPECT_EQ(test::read_file(file()), "{}\n");
  EXPECT_EQ(sealed(), store::sha256_hex("{}\n"));
  fs::remove(file());
  auto r = workspaces::accept_local_settings(home, folder);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), file().string() + ": No such file or directory");
}

// When the seal can't be recorded the folder gets its previous bytes back, so the program never
// leaves settings it wrote but would refuse to use.
TEST_F(LocalSettings, PutsPreviousBytesBackWhenTheSealFails) {
  ASSERT_TRUE(save(workspaces::AddRule{"cmd.run: a"}));
  const std::string before = test::read_file(file());
  // Another writer holds folders.json for longer than the edit waits.
  auto held = store::lock_state_file(workspaces::folders_file(home));
  ASSERT_TRUE(held);
  const store::LockOptions brief{std::chrono::milliseconds(50), std::chrono::milliseconds(10)};
  const workspaces::EntryPermissions entry{{}, "ask", true};
  auto r = workspaces::save_local_settings(home, folder, entry, workspaces::AddRule{"cmd.run: b"},
                                           rules, brief);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with("is being changed by another Larkspur: try again")) << r.error();
  EXPECT_EQ(test::read_file(file()), before);

  // A file the failed edit created is removed again; a failed reset puts the permissions back.
  fs::remove_all(folder / ".larkspur");
  EXPECT_FALSE(workspaces::save_local_settings(home, folder, entry, workspaces::SetCheck{true},
                                               rules, brief));
  EXPECT_FALSE(fs::exists(file()));
  fs::create_directories(folder / ".larkspur");
  test::write_file(file(), before);
  EXPECT_FALSE(workspaces::reset_local_settings(home, folder, brief));
  EXPECT_EQ(test::read_file(file()), before);
}

}  // namespace
}  // namespace larkspur
