/*
 * Checks the DEPLOY.md text that goes with an exported folder, first through the small readers
 * that supply it and then as a whole. The readers pull service names, variable names and Velmor
 * projects out of file text by simple line rules, and the guide combines their results with the
 * record of what the export left out. Files are written to a temporary folder, but the guide goes
 * by the list of names it is handed, so each test needs both the file on disk and its name in the
 * list.
 */
#include "archive/deploy_guide.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace larkspur::archive {
namespace {

using Strings = std::vector<std::string>;

void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

// Matches a whole line, either at the very start or between two newlines, so a text that merely
// contains the words doesn't count. A last line without a newline isn't found.
bool has_line(const std::string& text, const std::string& line) {
  return text.starts_with(line + "\n") || text.find("\n" + line + "\n") != std::string::npos;
}

TEST(ComposeServices, ReadsTheKeysUnderTheTopLevelServices) {
  // The first key below `services:` sets the depth: in the last case `first` is indented by four,
  // so `shallower` at two is passed over and `second` at four counts again. A key at the left
  // margin ends the section, which keeps `data` under `volumes` out. Quotes and carriage returns
  // are not part of a name.
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"services:\n  web:\n    image: x\n  db:\n    image: y\n", {"web", "db"}},
      {"services:\r\n  'web':\r\n  \"api\":\r\n", {"web", "api"}},
      {"version: '3'\nservices:\n  # a comment\n  web:\nvolumes:\n  data:\n", {"web"}},
      {"  services:\n    web:\n", {}},                                // an indented services line
      {"# services:\n  web:\n", {}},                                  // a commented one
      {"services:\n  my web:\n  ünï:\n  ok_1.a-b:\n", {"ok_1.a-b"}},  // a space, non-ASCII
      {"services:\n\n    first:\n  shallower:\n    second:\n", {"first", "second"}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(compose_services(text), want);
  }
}

TEST(ComposeVariableNames, TakesEachNameAfterADollarBraceOnce) {
  // Names come in order of first appearance. `${HOME:-/root}` adds nothing because HOME is already
  // there, `$PLAIN` has no brace, and `1` and `9X` start with a digit.
  EXPECT_EQ(compose_variable_names("${HOME} ${HOME:-/root} ${API_KEY-x} $PLAIN ${1} ${9X} ${_A}"),
            (Strings{"HOME", "API_KEY", "_A"}));
  // Comments are searched too. An empty pair of braces and one cut off by the end of the text
  // yield no name.
  EXPECT_EQ(compose_variable_names("# ${IN_COMMENT}\n${} ${"), Strings{"IN_COMMENT"});
}

TEST(ParseEnvExampleNames, DeclaresNamesBeforeAnEqualsSign) {
  // Repeats are kept here, unlike in the compose reader: the `export` line, the spaced line and
  // the plain line each give API_KEY. A commented line, a hyphen in the name, a missing equals
  // sign and a leading digit give nothing.
  EXPECT_EQ(parse_env_example_names("export API_KEY=\n   API_KEY = x\nAPI_KEY=\n# API_KEY=x\n"
                                    "API-KEY=x\nNO_EQUALS\n9LIVES=1\n_OK=1\n"),
            (Strings{"API_KEY", "API_KEY", "API_KEY", "_OK"}));
}

TEST(VelmorProjects, AreMarkedByTheirToolTableOrADependency) {
  test::TempDir tmp;
  // The table header counts in any case, and a project in the top folder is reported as ".".
  put(tmp / "pyproject.toml", "[Tool.Velmor]\nname = 'x'\n");
  put(tmp / "agents" / "pyproject.toml", "dependencies = [\n    \"Velmor>=1\",\n]\n");
  // Here the name stands only in a trailing comment, which doesn't make it a dependency.
  put(tmp / "plain" / "pyproject.toml", "dependencies = [\"requests\"]  # velmor later\n");
  // The bytes ff fe are not valid UTF-8, so the file doesn't count despite its table header.
  put(tmp / "bad" / "PyProject.TOML", "\xff\xfe[tool.velmor]\n");
  EXPECT_EQ(velmor_project_folders(tmp.path(), {"pyproject.toml", "agents/pyproject.toml",
                                                "plain/pyproject.toml", "bad/PyProject.TOML"}),
            (Strings{".", "agents"}));
}

TEST(ComposeDeployMd, WritesTheGuide) {
  test::TempDir tmp;
  put(tmp / "docker-compose.yml",
      "services:\n  web:\n    env: ${API_KEY}\n  db:\n    x: ${DB_URL:-a}\n");
  put(tmp / "api" / ".env.example", "API_KEY=\nSECRET=\n");
  put(tmp / "squad" / "pyproject.toml", "[tool.velmor]\n");
  WalkedFiles left;
  // What was left out is passed in as a record; these paths needn't exist on disk, since the guide
  // only counts or names them.
  left.secrets = {".env", "api/.env"};
  // The guide shows just the last part of each path, once and sorted: these three become `.venv`
  // and `node_modules`.
  left.folders = {"web/node_modules", "api/node_modules", ".venv"};
  left.gitignore = 3;
  left.links = 1;
  const Strings files = {"api/.env.example", "docker-compose.yml", "squad/pyproject.toml"};
  // Variables are sorted by name, each with the files that mention it: API_KEY comes from both,
  // while DB_URL appears without its default `a`.
  EXPECT_EQ(compose_deploy_md(tmp.path(), "shop", files, left),
            "# Deploying shop\n"
            "\n"
            "Written by Larkspur when it exported this folder, from the files in it. Edit it to "
            "suit: an export keeps a DEPLOY.md the folder already has.\n"
            "\n"
            "## Run it\n"
            "\n"
            "On a machine with Docker (a VM, or your computer):\n"
            "\n"
            "1. Unzip this folder there.\n"
            "2. Create `.env` from `api/.env.example` and fill in the values below. The export "
            "never includes `.env`.\n"
            "3. `docker compose up -d --build`\n"
            "4. `docker compose ps` shows what runs, `docker compose logs -f` what it says.\n"
            "\n"
            "Services in `docker-compose.yml`: `web`, `db`.\n"
            "\n"
            "## Environment variables\n"
            "\n"
            "- `API_KEY` (`api/.env.example`, `docker-compose.yml`)\n"
            "- `DB_URL` (`docker-compose.yml`)\n"
            "- `SECRET` (`api/.env.example`)\n"
            "\n"
            "## Squads on Velmor KOB\n"
            "\n"
            "The squads run on Velmor KOB, in your organization, never in this compose. Deploy "
            "each one from its folder with the `velmor` CLI (`velmor deploy create` the first "
            "time, `velmor deploy push` after), set its own variables (model keys, sources) on "
            "its deployment's page, and give the app the deployment's URL and token in `.env`.\n"
            "\n"
            "- `squad`\n"
            "\n"
            "## Left out of this zip\n"
            "\n"
            "- 2 secret file(s) (`.env`, keys, certificates): fill them in again where it runs.\n"
            "- Dependency, cache and build folders (`.venv`, `node_modules`): rebuilt by the "
            "install or the build.\n"
            "- 3 path(s) the `.gitignore` files exclude.\n"
            "- 1 link(s).\n"
            "- Git's history (`.git`).\n");
}

TEST(ComposeDeployMd, ChoosesItsWordsByWhatThePackHolds) {
  test::TempDir tmp;
  put(tmp / "compose.yaml", "services:\n  a:\n");
  put(tmp / "Docker-Compose.yml", "services:\n  b:\n  c:\n");
  // Would add the service `nested` if compose files below the top folder were read.
  put(tmp / "api" / "docker-compose.yml", "services:\n  nested:\n");
  WalkedFiles none;
  struct Case {
    const char* what;
    Strings files;
    std::string name;
    std::vector<std::string> lines;  // lines the guide must hold
    std::vector<std::string> absent;
  };
  // All three compose files are on disk for every case; only `files` decides which are seen. That
  // is why the third case reports no `docker-compose.yml` although the top folder holds two
  // compose files. In the first case the command names one file, while the services of both are
  // listed.
  const std::vector<Case> cases = {
      {"compose.yaml gets -f",
       {"compose.yaml", "Docker-Compose.yml"},
       "x",
       {"3. `docker compose -f compose.yaml up -d --build`",
        "Services in `compose.yaml`: `a`, `b`, `c`.",
        "2. Create `.env` with the values below. The export never includes `.env`.",
        "None found in the compose file or an `.env.example`.",
        "No Velmor project found in this folder."},
       {}},
      {"any case counts, with its -f",
       {"Docker-Compose.yml"},
       "x",
       {"4. `docker compose -f Docker-Compose.yml ps` shows what runs, `docker compose -f "
        "Docker-Compose.yml logs -f` what it says."},
       {}},
      {"a compose file in a subfolder is none",
       {"api/docker-compose.yml", "Package.JSON", "pyproject.toml"},
       "x",
       {"This folder has no `docker-compose.yml`. It is a Node project: `npm install`, then the "
        "scripts in `package.json` (`npm run build`, `npm start`). It is a Python project: `uv "
        "sync`, then its entry point (see `pyproject.toml`)."},
       {"Services in"}},
      {"git's history packed",
       {".git/HEAD"},
       "",
       {"# Deploying ",
        "- Git's hooks and its `config`: add the remote again (`git remote add "
        "origin …`)."},
       {"- Git's history (`.git`)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string md = compose_deploy_md(tmp.path(), c.name, c.files, none);
    for (const auto& l : c.lines)
      EXPECT_TRUE(has_line(md, l)) << l << "\n---\n" << md;
    // A plain substring search, stricter than `has_line`: "Services in" must not occur even as
    // part of a line.
    for (const auto& l : c.absent)
      EXPECT_EQ(md.find(l), std::string::npos) << l;
    EXPECT_EQ(md.find('\r'), std::string::npos);
    EXPECT_TRUE(md.ends_with(".\n"));
  }
}

TEST(ReadFolderTextFile, ReadsAtMostTheFirstQuarterMebibyteOfValidText) {
  test::TempDir tmp;
  // 262144 is 256 × 1024, so `${LATE}` starts on the first byte past the limit and is dropped.
  put(tmp / "big.yml", std::string(262144, 'a') + "${LATE}");
  // The é takes two bytes in UTF-8, which makes 262145 in all. The limit keeps only its first
  // byte, so the text is no longer valid and the result is empty, not shortened.
  put(tmp / "cut.yml", std::string(262143, 'a') + "é");
  EXPECT_EQ(read_folder_text_file(tmp.path(), "big.yml").size(), 262144u);
  EXPECT_EQ(read_folder_text_file(tmp.path(), "cut.yml"), "") << "cut inside a character";
  // A missing file reads like an empty one, so a caller can't tell the two apart by the result.
  EXPECT_EQ(read_folder_text_file(tmp.path(), "missing.yml"), "");
}

}  // namespace
}  // namespace larkspur::archive
