/*
 * Runs docker commands as child processes and turns their outcome into the call's answer.
 * compose_gate recognises a docker line, docker_line_refusal may end it, and run_docker_compose
 * does the rest: it finds the program and the compose file, builds one base command and adds the
 * form's arguments. For `up`, that same base first prints the configuration for the policy check
 * and afterwards lists the published ports, so all three runs concern the same project. No state
 * is kept between calls; the gate holds just its options.
 */
#include "proc/compose_runner.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <set>

#include "proc/compose_policy.hpp"
#include "proc/utf8_stream.hpp"
#include "store/home.hpp"
#include "store/json_text.hpp"
#include "tools/tool_text.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using tools::CallOutcome;
using Json = nlohmann::json;

constexpr std::string_view kOnlyFree =
    "Larkspur runs Docker's commands only in a Fully free chat for now: run it in a terminal";
constexpr std::string_view kNotInstalled = "Docker isn't installed on this computer";
// These only complete the child's PATH; the docker program itself is looked for in the candidate
// folders.
constexpr std::string_view kSystemFolders[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
// The order is the precedence: with both compose.yaml and docker-compose.yml present, the first is
// used.
constexpr std::string_view kComposeFiles[] = {"compose.yaml", "compose.yml", "docker-compose.yaml",
                                              "docker-compose.yml"};
// The child starts with a cleared environment, so a variable docker needs to find its daemon,
// context or credentials must be named here to reach it.
constexpr std::string_view kCopiedVariables[] = {"HOME",        "USER",           "TMPDIR",
                                                 "DOCKER_HOST", "DOCKER_CONTEXT", "DOCKER_CONFIG"};
// Counted in characters, not bytes, and taken from the end of the error text.
constexpr std::size_t kConfigErrorChars = 1500;

// The candidate folders with "~/" expanded; those need a home folder.
std::vector<fs::path> candidate_folders(const ComposeOptions& options) {
  std::vector<fs::path> out;
  for (const auto& c : options.candidates) {
    if (std::string_view(c).starts_with("~/")) {
      // Cutting both characters matters: a rest that began with "/" would be absolute, and joining
      // it would discard the home folder.
      if (options.home) out.push_back(*options.home / std::string_view(c).substr(2));
    } else {
      out.emplace_back(c);
    }
  }
  return out;
}

// Equal folders, compared component by component ("/usr/bin/" and "/usr/bin" are one).
bool same_folder(const fs::path& a, const fs::path& b) {
  return a.lexically_normal().lexically_relative(b.lexically_normal()) == ".";
}

// The last `n` characters of valid UTF-8 text.
std::string last_chars(std::string_view text, std::size_t n) {
  std::size_t count = utf8_length(text);
  if (count <= n) return std::string(text);
  // With 2000 characters and `n` 1500, the first 500 are skipped, and the cut falls between
  // characters, not inside one.
  return std::string(text.substr(utf8_offset(text, count - n)));
}

std::optional<fs::path> find_compose_file(const fs::path& work) {
  for (auto name : kComposeFiles) {
    std::error_code ec;
    fs::path candidate = work / name;
    // Links to files are followed, while a folder of that name is passed over. An error counts as
    // not found, so the next name is tried.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Where a compose file is missing, as the agent reads it.
std::string where_of(const fs::path& folder, const fs::path& work) {
  std::string relative = tools::relative_slash_path(folder, work);
  return relative.empty() ? "the folder" : relative;
}

// Gives the subcommand and its flags, to follow the options of the base command. DockerInfo and
// DockerVersion have no branch because run_docker_compose answers them before it gets here.
std::vector<std::string> form_arguments(const ComposeForm& form) {
  std::vector<std::string> args;
  if (const auto* up = std::get_if<ComposeUp>(&form)) {
    // "-d" lets the command return once the containers are started; attached, it would stay with
    // their output until the time limit.
    args = {"up", "-d"};
    if (up->build) args.push_back("--build");
    if (up->wait) args.push_back("--wait");
    if (up->remove_orphans) args.push_back("--remove-orphans");
    // Services are positional and come after the flags; with none named, compose takes the whole
    // project.
    args.insert(args.end(), up->services.begin(), up->services.end());
  } else if (const auto* down = std::get_if<ComposeDown>(&form)) {
    args = {"down"};
    if (down->remove_orphans) args.push_back("--remove-orphans");
    if (down->volumes) args.push_back("--volumes");
  } else if (const auto* ps = std::get_if<ComposePs>(&form)) {
    args = {"ps"};
    if (ps->all) args.push_back("--all");
  } else if (const auto* logs = std::get_if<ComposeLogs>(&form)) {
    args = {"logs", "--no-color", "--tail", std::to_string(logs->tail)};
    if (logs->times) args.push_back("--timestamps");
    args.insert(args.end(), logs->services.begin(), logs->services.end());
  }
  return args;
}

// Takes the spec by value, so the caller's base command stays as it was and can be extended again
// for another run.
ChildSpec with_arguments(ChildSpec spec, std::initializer_list<std::string_view> more) {
  for (auto a : more)
    spec.argv.emplace_back(a);
  return spec;
}

// Reads the project's configuration and checks it against the folder policy. Nothing when up may
// go on; otherwise the call's answer.
std::optional<CallOutcome> check_configuration(const ComposeRun& run, const ChildSpec& base,
                                               const ComposeOptions& options) {
  // Uses its own time limit and an empty sink, so the printed configuration doesn't go to
  // run.sink, where the output of the real command goes.
  auto config = spawn_in_job(with_arguments(base, {"config", "--format", "json"}),
                             options.config_limit, {}, options.spawn);
  if (!config) return CallOutcome::failed(config.error());
  if (config->exit_code != 0)
    return CallOutcome::failed("docker compose couldn't read the compose file:\n" +
                               last_chars(config->stderr_text, kConfigErrorChars));
  // Must come before parsing: output that was cut short would otherwise be reported as broken
  // JSON, and a partial configuration must never be judged.
  if (config->truncated) return CallOutcome::refused("the compose file is too large to check");
  Json document;
  try {
    document = Json::parse(config->stdout_text);
  } catch (const Json::exception& e) {
    return CallOutcome::failed("docker compose config gave no JSON: " +
                               store::json_parser_message(e));
  }
  // Checked against the workspace folder, not the project's own: a project in /w/app may mount
  // /w/data.
  auto problems = check_compose_policy(run.folder, document);
  if (problems.empty()) return std::nullopt;
  return CallOutcome::refused(fmt::format(
      "the compose file was refused, nothing was started: {}. Keep every mount inside the folder "
      "and nothing privileged",
      fmt::join(problems, "; ")));
}

// A preview is an extra, so a failed run gives an empty list and leaves the successful `up` as it
// is. The exit code isn't consulted; whatever text came out is read.
std::vector<PreviewEntry> compose_preview(const ChildSpec& base, const ComposeOptions& options) {
  auto status = spawn_in_job(with_arguments(base, {"ps", "--format", "json"}),
                             options.preview_limit, {}, options.spawn);
  if (!status) return {};
  return read_compose_ps(status->stdout_text);
}

// Lower ranks are listed first, to put the page a user would open at the top: "web" gives 0,
// "my-frontend" and "webapp" give 1, "db" gives 2. The comparison is case-sensitive.
int rank_of(std::string_view service) {
  for (auto first : {"ui", "web", "app", "client", "frontend"})
    if (service == first) return 0;
  if (service.find("front") != std::string_view::npos ||
      service.find("web") != std::string_view::npos)
    return 1;
  return 2;
}

bool is_local_publisher(const Json& publisher) {
  auto port = publisher.find("PublishedPort");
  if (port == publisher.end() || !port->is_number_integer()) return false;
  // Signed and unsigned values are read apart, so a negative port can't turn into a huge positive
  // one. Port 0 stands for a port that isn't published.
  if (port->is_number_unsigned() ? port->get<std::uint64_t>() == 0 : port->get<std::int64_t>() <= 0)
    return false;
  auto protocol = publisher.find("Protocol");
  if (protocol != publisher.end() && protocol->is_string() && protocol->get<std::string>() != "tcp")
    return false;
  auto url = publisher.find("URL");
  if (url == publisher.end() || !url->is_string()) return true;
  const auto& host = url->get_ref<const std::string&>();
  // The wildcard addresses include the loopback interface. A port bound to one particular network
  // address is left out, as localhost wouldn't reach it.
  return host.empty() || host == "::" || host == "0.0.0.0" || host == "127.0.0.1" ||
         host == "localhost";
}

}  // namespace

std::optional<fs::path> ComposeOptions::default_home() {
  return store::home_dir(store::process_env(), store::password_home());
}

// The first candidate folder that holds such a file wins; this process's own PATH isn't consulted.
std::optional<fs::path> find_docker_program(const ComposeOptions& options) {
  for (const auto& folder : candidate_folders(options)) {
    std::error_code ec;
    fs::path program = folder / "docker";
    if (fs::is_regular_file(program, ec)) return program;
  }
  return std::nullopt;
}

// The program's folder comes first, then the candidates, then the system folders, and a repeated
// folder keeps its earliest place. With /opt/bin/docker and the candidates /usr/local/bin and
// /opt/bin, the result is /opt/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin.
std::string docker_search_path(const fs::path& program, const ComposeOptions& options) {
  std::vector<fs::path> folders;
  auto add = [&](const fs::path& folder) {
    for (const auto& f : folders)
      if (same_folder(f, folder)) return;
    folders.push_back(folder);
  };
  if (program.has_parent_path()) add(program.parent_path());
  for (const auto& folder : candidate_folders(options))
    add(folder);
  for (auto system : kSystemFolders)
    add(fs::path(system));
  std::string path;
  for (const auto& f : folders) {
    // Separators go only between entries, because an empty entry in PATH means the current folder.
    if (!path.empty()) path += ':';
    path += tools::lossy_utf8(f.native());
  }
  return path;
}

ChildSpec docker_command(const fs::path& program, const fs::path& work,
                         const ComposeOptions& options) {
  ChildSpec spec;
  spec.argv = {program.string()};
  spec.cwd = work;
  spec.clear_environment = true;
  // Besides PATH, these settings keep colours and cursor movements out of the captured text.
  spec.env_changes = {{"PATH", docker_search_path(program, options)},
                      {"NO_COLOR", "1"},
                      {"COMPOSE_ANSI", "never"},
                      {"TERM", "dumb"}};
  for (auto name : kCopiedVariables)
    if (const char* value = std::getenv(std::string(name).c_str()))
      spec.env_changes.emplace_back(std::string(name), value);
  return spec;
}

// Depends on the folder's last name alone, so a later `down` or `logs` finds the project that `up`
// started. The result has only a-z, 0-9, "_" and "-", starts with a letter or digit and is never
// empty: "My App.v2" gives "my-app-v2", "_cache" gives "cache", and a name of nothing but dots or
// CJK characters gives "app".
std::string compose_project_name(const fs::path& work) {
  std::string name = tools::lossy_utf8(work.filename().native());
  std::string mapped;
  for (std::size_t i = 0; i < name.size();) {
    // Goes by whole characters, so one of several bytes turns into a single "-" and not one for
    // each byte.
    Utf8Step step = utf8_step(std::string_view(name).substr(i));
    unsigned char c = static_cast<unsigned char>(name[i]);
    std::string_view ch = std::string_view(name).substr(i, step.length);
    i += step.length;
    if (c < 0x80) {
      char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      bool kept = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '_';
      mapped += kept ? lower : '-';
    } else if (ch == "\u212A") {
      mapped += 'k';  // KELVIN SIGN lower-cases to an ASCII k
    } else if (ch == "\u0130") {
      mapped += "i-";  // capital I with dot above: i and a combining dot
    } else {
      mapped += '-';
    }
  }
  // Compose demands a letter or digit at the start, so leading "_" and "-" are dropped.
  auto first = std::find_if(mapped.begin(), mapped.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  std::string out(first, mapped.end());
  // `mapped` is pure ASCII, so cutting at a byte can't split a character.
  if (out.size() > 60) out.resize(60);
  return out.empty() ? "app" : out;
}

// Names the file, project and folder outright, so compose doesn't search parent folders or derive
// a name of its own. These options belong to `compose` itself and must stand before the subcommand
// that callers append.
ChildSpec compose_base_command(const fs::path& program, const fs::path& work,
                               const fs::path& compose_file, const ComposeOptions& options) {
  ChildSpec spec = docker_command(program, work, options);
  for (std::string a :
       {std::string("compose"), std::string("-f"), compose_file.string(), std::string("-p"),
        compose_project_name(work), std::string("--project-directory"), work.string()})
    spec.argv.push_back(std::move(a));
  return spec;
}

std::vector<PreviewEntry> read_compose_ps(std::string_view text) {
  std::vector<Json> statuses;
  // Accepts the three shapes the status can take: one object, an array, or an object on each line.
  // Several lines don't parse as a whole, and the discarded value then leads to the line-by-line
  // branch.
  Json whole = Json::parse(tools::trim_white(text), nullptr, false);
  if (whole.is_object()) {
    statuses.push_back(std::move(whole));
  } else if (whole.is_array()) {
    for (auto& s : whole)
      statuses.push_back(std::move(s));
  } else {
    for (auto line : tools::collect_lines(text)) {
      Json value = Json::parse(tools::trim_white(line), nullptr, false);
      // A line that isn't JSON, such as a warning, is skipped without losing the others.
      if (!value.is_discarded()) statuses.push_back(std::move(value));
    }
  }
  std::vector<PreviewEntry> entries;
  std::set<std::uint64_t> ports;
  for (const Json& status : statuses) {
    if (!status.is_object()) continue;
    auto service = status.find("Service");
    std::string name = service != status.end() && service->is_string() ? service->get<std::string>()
                                                                       : std::string();
    auto publishers = status.find("Publishers");
    if (publishers == status.end() || !publishers->is_array()) continue;
    for (const Json& p : *publishers) {
      if (!p.is_object() || !is_local_publisher(p)) continue;
      auto port = p["PublishedPort"].get<std::uint64_t>();
      if (!ports.insert(port).second) continue;
      entries.push_back({name, rank_of(name), port});
    }
  }
  // Sorts by rank, then name, then port: db 5432, web 3000 and api 8080 come out as web, api, db.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.rank, a.service, a.port) < std::tie(b.rank, b.service, b.port);
  });
  return entries;
}

// An absent preview leaves the key out, while an empty one writes an empty list: the command came
// up but no local port was found.
Json compose_result(const RunOutcome& outcome,
                    const std::optional<std::vector<PreviewEntry>>& preview) {
  Json result{{"approval", "policy"},
              {"docker", true},
              {"duration_s", outcome.duration_s},
              {"exit_code", outcome.exit_code},
              {"sandboxed", false},
              {"stderr", outcome.stderr_text},
              {"stdout", outcome.stdout_text},
              {"timed_out", outcome.timed_out},
              {"truncated", outcome.truncated}};
  if (preview) {
    Json list = Json::array();
    for (const auto& entry : *preview)
      list.push_back(
          {{"service", entry.service}, {"url", fmt::format("http://localhost:{}", entry.port)}});
    result["preview"] = std::move(list);
  }
  return result;
}

// A command that ran is answered with ok even when its exit code isn't zero; the code is in the
// result. "Failed" is for what couldn't run or be read, "refused" for what isn't permitted.
CallOutcome run_docker_compose(const ComposeRun& run, const ComposeOptions& options) {
  if (run.sandbox != SandboxSetting::free) return CallOutcome::refused(std::string(kOnlyFree));
  auto program = find_docker_program(options);
  if (!program) return CallOutcome::failed(std::string(kNotInstalled));

  // These two need no project, so they are answered before the search for a compose file and work
  // in any folder.
  if (std::holds_alternative<DockerInfo>(run.form) ||
      std::holds_alternative<DockerVersion>(run.form)) {
    bool info = std::holds_alternative<DockerInfo>(run.form);
    // The shorter of the call's limit and info_limit applies, so a silent daemon can't use up a
    // long call limit.
    auto outcome = spawn_in_job(
        with_arguments(docker_command(*program, run.work, options), {info ? "info" : "version"}),
        std::min(run.limit, options.info_limit), run.sink, options.spawn);
    if (!outcome) return CallOutcome::failed(outcome.error());
    return CallOutcome::ok(compose_result(*outcome, std::nullopt));
  }

  auto compose_file = find_compose_file(run.work);
  if (!compose_file)
    return CallOutcome::failed(
        fmt::format("no compose file in {}: write a docker-compose.yml there first",
                    where_of(run.folder, run.work)));
  ChildSpec base = compose_base_command(*program, run.work, *compose_file, options);
  bool up = std::holds_alternative<ComposeUp>(run.form);
  // Nothing is started before the policy has passed.
  if (up) {
    if (auto refused = check_configuration(run, base, options)) return *refused;
  }
  ChildSpec command = base;
  for (auto& a : form_arguments(run.form))
    command.argv.push_back(std::move(a));
  auto outcome = spawn_in_job(command, run.limit, run.sink, options.spawn);
  if (!outcome) return CallOutcome::failed(outcome.error());
  std::optional<std::vector<PreviewEntry>> preview;
  // Asked only after a successful `up`; other forms carry no preview.
  if (up && outcome->exit_code == 0) preview = compose_preview(base, options);
  return CallOutcome::ok(compose_result(*outcome, preview));
}

// Nothing is returned both for a line that isn't docker's and for a form that may run;
// compose_gate separates the two before it calls this.
std::optional<CallOutcome> docker_line_refusal(const DockerLineAnswer& answer,
                                               SandboxSetting sandbox) {
  if (const auto* refused = std::get_if<DockerRefused>(&answer))
    return CallOutcome::refused(refused->text);
  if (std::holds_alternative<ComposeForm>(answer) && sandbox != SandboxSetting::free)
    return CallOutcome::refused(std::string(kOnlyFree));
  return std::nullopt;
}

DockerGate compose_gate(ComposeOptions options) {
  // The gate owns its options, so it can outlive the caller's. An empty answer means the line
  // isn't a docker command and was left untouched.
  return [options = std::move(options)](const DockerLine& line) -> std::optional<CallOutcome> {
    DockerLineAnswer answer = check_docker_command(line.line);
    if (std::holds_alternative<NotDocker>(answer)) return std::nullopt;
    if (auto refused = docker_line_refusal(answer, line.sandbox)) return refused;
    // NotDocker and DockerRefused have returned by now. Another alternative in the answer would
    // need its own branch above, or std::get throws.
    const auto& form = std::get<ComposeForm>(answer);
    return run_docker_compose(
        ComposeRun{line.folder, line.work.canonical, form, line.limit, line.sandbox, line.sink},
        options);
  };
}

std::optional<CallOutcome> run_docker_line(const DockerLine& line) {
  return compose_gate()(line);
}

}  // namespace larkspur::proc
