// env.set on real folders: only its two keys, every other line kept, no value in any answer.
#include "tools/env_keys.hpp"

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

namespace larkspur::tools {
namespace {

namespace fs = std::filesystem;
using test::Workspace;

// Runs env_set on a .env in a temporary folder and compares the file afterwards with the exact
// text, size or mode expected. The arguments go through values(), which wraps them in the object
// that env_set reads. kToken is a distinctive secret, so finding it in an answer can only mean
// that a value leaked out of the file.
const std::string kToken = "tok_9f8e7d6c5b4a";

Json values(Json v) {
  return Json{{"values", std::move(v)}};
}

TEST(EnvSet, WritesItsKeysAndKeepsEveryOtherLine) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // none: no .env
    Json values;
    std::string after;
    Json keys;
  };
  // In the second case both SQUAD_URL lines count as the key despite the export, the indent and
  // the spaces around the equals sign. The first is rewritten in place as a plain KEY=value, the
  // second is dropped, and SQUAD_TOKEN, which was missing, goes at the end. The last old line had
  // no line break and gets one first, so that the new key doesn't run on from it.
  const std::vector<Case> cases = {
      {"a new file",
       std::nullopt,
       {{"SQUAD_URL", "https://squad.example"}},
       "SQUAD_URL=https://squad.example\n",
       {"SQUAD_URL"}},
      {"replaced in place, repeats dropped, the rest kept",
       "# settings\nexport SQUAD_URL = http://old\nOTHER=1\n  SQUAD_URL=http://again\nB=\"quoted "
       "value\"",
       {{"SQUAD_URL", "https://new.example"}, {"SQUAD_TOKEN", kToken}},
       "# settings\nSQUAD_URL=https://new.example\nOTHER=1\nB=\"quoted value\"\nSQUAD_TOKEN=" +
           kToken + "\n",
       {"SQUAD_TOKEN", "SQUAD_URL"}},
      {"CRLF lines come back with LF",
       "A=1\r\nSQUAD_TOKEN=old\r\n",
       {{"SQUAD_TOKEN", kToken}},
       "A=1\nSQUAD_TOKEN=" + kToken + "\n",
       {"SQUAD_TOKEN"}},
      {"a commented key stays and the key is appended",
       "#SQUAD_URL=http://x\n",
       {{"SQUAD_URL", "http://squad"}},
       "#SQUAD_URL=http://x\nSQUAD_URL=http://squad\n",
       {"SQUAD_URL"}},
      {"a value of 2000 bytes",
       std::nullopt,
       {{"SQUAD_TOKEN", std::string(2000, 'a')}},
       "SQUAD_TOKEN=" + std::string(2000, 'a') + "\n",
       {"SQUAD_TOKEN"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    if (c.before) ws.put(".env", *c.before);
    auto r = env_set(ws.folder(), values(c.values));
    ASSERT_TRUE(r.is_ok()) << r.message;
    EXPECT_EQ(r.value, (Json{{"keys", c.keys}, {"path", ".env"}}));
    // Searches the whole answer as text, so a value is caught in whatever field it appears.
    EXPECT_EQ(r.value.dump().find(kToken), std::string::npos);
    EXPECT_EQ(ws.read(".env"), c.after);
  }
}

TEST(EnvSet, MakesANewFileForItsOwnerAndKeepsAnOldOnesMode) {
  Workspace ws;
  ASSERT_TRUE(env_set(ws.folder(), values({{"SQUAD_TOKEN", kToken}})).is_ok());
  EXPECT_EQ(fs::status(ws.folder() / ".env").permissions() & fs::perms::all, fs::perms(0600));
  // A mode that differs from the 0600 of a new file, so a rewrite that made a fresh file without
  // copying the old mode would show.
  fs::permissions(ws.folder() / ".env", fs::perms(0640));
  ASSERT_TRUE(env_set(ws.folder(), values({{"SQUAD_TOKEN", "other"}})).is_ok());
  EXPECT_EQ(fs::status(ws.folder() / ".env").permissions() & fs::perms::all, fs::perms(0640));
}

TEST(EnvSet, RefusesBeforeTouchingTheFile) {
  // Each value holds one character with a meaning to a shell, or white space. The line feed would
  // also end the line and let the rest of the value stand as a line of its own in .env.
  const std::string shell_like[] = {"a$b", "a`b", "a\"b", "a'b", "a\\b", "a;b",  "a&b", "a|b",
                                    "a<b", "a>b", "a(b",  "a)b", "a b",  "a\tb", "a\nb"};
  // An unknown key is quoted in the message but cut to 64 characters, while a refused value is
  // never repeated, only its key. 2001 bytes is one more than the longest value accepted above.
  std::vector<std::pair<Json, std::string>> cases = {
      {Json(nullptr), "env.set takes SQUAD_URL and SQUAD_TOKEN"},
      {Json::object(), "env.set takes SQUAD_URL and SQUAD_TOKEN"},
      {{{"A", "1"}, {"B", "2"}, {"C", "3"}}, "env.set takes SQUAD_URL and SQUAD_TOKEN"},
      {{{"PATH", "/x"}}, "env.set writes only SQUAD_URL and SQUAD_TOKEN, not PATH"},
      {{{std::string(100, 'K'), "1"}},
       "env.set writes only SQUAD_URL and SQUAD_TOKEN, not " + std::string(64, 'K')},
      {{{"SQUAD_URL", "HTTPS://squad"}}, "not a value for SQUAD_URL in .env"},
      {{{"SQUAD_URL", "ftp://squad"}}, "not a value for SQUAD_URL in .env"},
      {{{"SQUAD_TOKEN", 5}}, "not a value for SQUAD_TOKEN in .env"},
      {{{"SQUAD_TOKEN", ""}}, "not a value for SQUAD_TOKEN in .env"},
      {{{"SQUAD_TOKEN", std::string(2001, 'a')}}, "not a value for SQUAD_TOKEN in .env"},
      {{{"SQUAD_URL", "bad"}, {"SQUAD_TOKEN", "a b"}}, "not a value for SQUAD_TOKEN in .env"},
  };
  for (const auto& v : shell_like)
    cases.push_back({{{"SQUAD_TOKEN", v}}, "not a value for SQUAD_TOKEN in .env"});
  // One folder serves all cases, which works because every refusal must leave the file exactly as
  // it was.
  Workspace ws;
  ws.put(".env", "KEEP=1\n");
  for (const auto& [v, error] : cases) {
    SCOPED_TRACE(v.dump());
    auto r = env_set(ws.folder(), values(v));
    EXPECT_EQ(r.kind, CallOutcome::Kind::refused);
    EXPECT_EQ(r.message, error);
    EXPECT_EQ(ws.read(".env"), "KEEP=1\n");
  }
}

// A .env past the read cap is refused with nothing changed: only the first 64 MiB used to be
// read, and the rewrite dropped the rest of the file.
TEST(EnvSet, RefusesAFileLongerThanItReads) {
  // The cap itself is still accepted and one byte more is refused.
  for (std::size_t size : {kEnvFileMaxBytes, kEnvFileMaxBytes + 1}) {
    SCOPED_TRACE(size);
    Workspace ws;
    const fs::path env = ws.folder() / ".env";
    // Mostly a hole, with lines at its end that a cut would lose.
    const std::string tail = "\nLAST=1\n";
    {
      // Seeking past the end before writing makes a file of the full size without writing all of
      // it. The enclosing block closes the stream, so the bytes are on disk before the size is
      // checked.
      std::ofstream out(env, std::ios::binary);
      out.seekp(static_cast<std::streamoff>(size - tail.size()));
      out << tail;
    }
    ASSERT_EQ(fs::file_size(env), size);
    auto r = env_set(ws.folder(), values({{"SQUAD_TOKEN", kToken}}));
    if (size == kEnvFileMaxBytes) {
      EXPECT_TRUE(r.is_ok()) << r.message;
      continue;
    }
    EXPECT_EQ(r.kind, CallOutcome::Kind::refused);
    EXPECT_EQ(r.message, ".env is over 64 MB: it isn't rewritten");
    EXPECT_EQ(fs::file_size(env), size);
    std::ifstream in(env, std::ios::binary);
    // Size and last bytes together show that the file wasn't cut, without comparing 64 MiB.
    in.seekg(static_cast<std::streamoff>(size - tail.size()));
    std::string end(tail.size(), '\0');
    in.read(end.data(), static_cast<std::streamsize>(end.size()));
    EXPECT_EQ(end, tail);
  }
}

TEST(EnvSet, NeverWritesThroughALinkOrIntoAFifo) {
  Workspace ws;
  const fs::path outside = ws.put_outside("elsewhere.env", "THEIRS=1\n");
  ws.link(".env", outside);
  EXPECT_EQ(env_set(ws.folder(), values({{"SQUAD_TOKEN", kToken}})).message,
            ".env is a link: it isn't written");
  EXPECT_EQ(larkspur::test::read_file(outside), "THEIRS=1\n");

  Workspace fifo;
  // Nothing holds the other end of the FIFO, so an ordinary blocking open would wait forever; the
  // test ends only if env_set avoids that.
  ASSERT_EQ(::mkfifo((fifo.folder() / ".env").c_str(), 0600), 0);
  auto r = env_set(fifo.folder(), values({{"SQUAD_TOKEN", kToken}}));
  EXPECT_EQ(r.kind, CallOutcome::Kind::failed);
  EXPECT_EQ(r.message, ".env: not a regular file");
}

}  // namespace
}  // namespace larkspur::tools
