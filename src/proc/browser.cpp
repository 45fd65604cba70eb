/*
 * Installs Playwright with a headless Chromium into one folder when first needed, then starts a
 * Python driver there for each request. browser_service wraps this in callbacks; its run callback
 * makes sure of the install, refreshes the driver program, passes the request in one file and
 * reads the answer from another. An install counts as done when installed.json, written as the
 * last step, names the wanted version and the interpreter is present. Installs within the process
 * run one at a time, while driver runs may overlap and are kept apart by numbered files.
 */
#include "proc/browser.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/utsname.h>
#include <unistd.h>

#include "os/fd.hpp"
#include "store/digest.hpp"
#include "store/home.hpp"
#include "store/text_file.hpp"
#include "tools/tool_text.hpp"
#include "tools/writes.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using tools::CallOutcome;
using Json = nlohmann::json;
using clock = std::chrono::steady_clock;

constexpr std::string_view kSystemPath = "/usr/bin:/bin:/usr/sbin:/sbin";
constexpr std::string_view kSize = "about 150 MB";
constexpr std::size_t kMaxImages = 3;
// Compared with the length of the image's `data` string as it stands in the answer, without
// decoding it.
constexpr std::size_t kMaxImageBytes = 320'000;
constexpr std::size_t kMaxValueChars = 16'000;
constexpr std::size_t kErrorChars = 500;
constexpr std::size_t kStepErrorChars = 400;
constexpr std::size_t kNoAnswerChars = 300;
constexpr std::string_view kUvInstall = "curl -LsSf https://astral.sh/uv/install.sh | sh";

// One lock for all folders, so installs into two different folders wait for each other too. Being
// a mutex, it works within this process only.
std::mutex& install_lock() {
  static std::mutex m;
  return m;
}

std::string requirement() {
  return fmt::format("playwright=={}", kPlaywrightVersion);
}

std::string error_text(const std::error_code& ec) {
  return os::errno_text(ec.value());
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Looks at the link itself, so a dangling symlink counts as existing. install_browser needs that
// to clear away a `venv` that is a broken link.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Only a leading "~/" is expanded: with the home /home/u, "~/bin" gives "/home/u/bin", while "~"
// alone stays as it is. Both characters are cut off, since joining the absolute "/bin" would
// replace the home. When `usable` comes back false the caller must ignore the empty path, which
// would otherwise point at the current directory.
fs::path expand_home(std::string_view folder, const std::optional<fs::path>& home, bool& usable) {
  usable = true;
  if (!folder.starts_with("~/")) return fs::path(folder);
  usable = home.has_value();
  return usable ? *home / folder.substr(2) : fs::path();
}

// Used for the download's address and again for the folder the archive unpacks to, so both have to
// agree: x86_64 gives "uv-x86_64-unknown-linux-gnu".
std::string uv_archive_name(std::string_view arch) {
  return fmt::format("uv-{}-unknown-linux-gnu", arch);
}

std::string first_words(const std::vector<std::string>& arguments, std::size_t n) {
  std::vector<std::string> head(arguments.begin(),
                                arguments.begin() + std::min(n, arguments.size()));
  return fmt::format("{}", fmt::join(head, " "));
}

// An exit code as the texts write it: Some(n), or None when the process ended without one.
std::string exit_code_text(int code) {
  return code < 0 ? "None" : fmt::format("Some({})", code);
}

// The last `n` lines of the texts taken together, the last line first, joined with " | ".
std::string last_lines(std::initializer_list<std::string_view> texts, std::size_t n,
                       std::size_t max_chars) {
  // The texts are queued in the order given, so with stdout before stderr the last lines of stderr
  // come first, and stdout shows only if stderr has fewer than `n`. Lines a and b followed by c,
  // with n = 2, give "c | b".
  std::vector<std::string_view> lines;
  for (auto text : texts)
    for (auto line : tools::collect_lines(text)) {
      while (line.ends_with('\n') || line.ends_with('\r'))
        line.remove_suffix(1);
      lines.push_back(line);
    }
  std::vector<std::string_view> last;
  for (std::size_t i = 0; i < n && i < lines.size(); ++i)
    last.push_back(lines[lines.size() - 1 - i]);
  std::string joined = fmt::format("{}", fmt::join(last, " | "));
  return std::string(tools::take_chars(joined, max_chars));
}

// A file that can't be opened reads as empty. The callers take that as a driver still to be
// written or as an answer that never came.
std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), {}};
}

// The steps share one budget counted from `started`, but none gets less than step_floor. With a
// limit of 600 s and a floor of 60 s, a step beginning after 570 s gets 60 and not 30, so the
// whole install can run past install_limit.
std::chrono::seconds step_limit(clock::time_point started, const BrowserOptions& options) {
  auto spent = std::chrono::duration_cast<std::chrono::seconds>(clock::now() - started);
  auto left =
      options.install_limit > spent ? options.install_limit - spent : std::chrono::seconds(0);
  return std::max(left, options.step_floor);
}

// Fetches, checks and unpacks uv into the folder's "uv"; the path of its program.
std::expected<fs::path, std::string> download_uv(const fs::path& folder, const OutputSink& sink,
                                                 clock::time_point started,
                                                 const BrowserOptions& options) {
  // The digest table decides which architectures are served: without an entry there is nothing to
  // compare a download with, so none is made.
  auto digest = options.uv_digests.find(options.architecture);
  if (digest == options.uv_digests.end())
    return std::unexpected(fmt::format(
        "the browser needs uv or Python 3 to install, and this computer ({}) has neither: install "
        "uv ({}) and try again",
        options.architecture, kUvInstall));
  fs::path uv_dir = folder / "uv";
  std::error_code ec;
  // Leftovers of an earlier attempt go first, so that the check for the program at the end is
  // about this archive.
  fs::remove_all(uv_dir, ec);
  // create_directories also returns false when the folder is already there, so only false together
  // with an error code is a failure.
  if (!fs::create_directories(uv_dir, ec) && ec)
    return std::unexpected("uv's folder couldn't be made: " + error_text(ec));
  std::string name = uv_archive_name(options.architecture);
  fs::path archive = uv_dir / "uv.tar.gz";
  std::string address = fmt::format("{}/{}/{}.tar.gz", options.uv_downloads, kUvVersion, name);
  // "=https" keeps curl to HTTPS, also when -L follows a redirect, and --tlsv1.2 sets the lowest
  // TLS version. With -f an HTTP error becomes a failing exit code, where the error page would
  // otherwise be saved as the archive.
  if (auto step = run_install_step({options.curl.string(), "--proto", "=https", "--tlsv1.2",
                                    "-fsSL", "-o", archive.string(), address},
                                   folder, step_limit(started, options), sink, options);
      !step)
    return std::unexpected(step.error());
  std::ifstream in(archive, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  bool readable = in.is_open() && !in.bad();
  // The checksum is compared before tar opens the archive, and on a mismatch the whole uv folder
  // is removed, so the rejected file isn't left for later.
  if (!readable || store::sha256_hex(bytes) != digest->second) {
    fs::remove_all(uv_dir, ec);
    return std::unexpected(
        fmt::format("uv {} as downloaded didn't match its checksum: not used", kUvVersion));
  }
  if (auto step =
          run_install_step({options.tar.string(), "-xzf", archive.string(), "-C", uv_dir.string()},
                           folder, step_limit(started, options), sink, options);
      !step)
    return std::unexpected(step.error());
  fs::path uv = uv_dir / name / "uv";
  if (!exists_no_follow(uv)) return std::unexpected("uv's download held no uv");
  return uv;
}

// Writes `bytes` as a new file, never over an existing one. Returns 0 or an errno value.
int write_new_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the open fail with EEXIST when the name is taken, and run_browser_driver relies
  // on that to move on to the next number. Mode 0600 lets only the owner read the request.
  os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno;
  return os::write_all(fd.get(), bytes.data(), bytes.size());
}

// Only a starting point for file names; that they are unique comes from write_new_file.
std::uint64_t nanoseconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

std::optional<fs::path> BrowserOptions::default_home() {
  return store::home_dir(store::process_env(), store::password_home());
}

std::optional<std::string> BrowserOptions::default_path() {
  const char* path = std::getenv("PATH");
  return path ? std::optional<std::string>(path) : std::nullopt;
}

// The result is both the key into uv_digests and a part of the archive's name, so it must be
// spelled as uname does, for instance "x86_64" or "aarch64".
std::string BrowserOptions::default_architecture() {
  struct utsname name {};
  if (::uname(&name) != 0) return "unknown";
  return name.machine;
}

fs::path browser_interpreter(const fs::path& folder) {
  return folder / "venv" / "bin" / "python";
}

// A missing, unreadable or malformed marker, or one naming another version, counts as not
// installed. Changing kPlaywrightVersion therefore leads to a new install at the next use.
bool browser_is_installed(const fs::path& folder) {
  auto text = store::read_file_capped(folder / "installed.json");
  if (!text) return false;
  Json marker = Json::parse(*text, nullptr, false);
  if (!marker.is_object()) return false;
  auto version = marker.find("playwright");
  if (version == marker.end() || !version->is_string() || *version != kPlaywrightVersion)
    return false;
  return exists_no_follow(browser_interpreter(folder));
}

std::string browser_install_consent_text(const BrowserOptions& options) {
  std::string text =
      fmt::format("install Larkspur's browser (Playwright {} and headless Chromium, {}, once)",
                  kPlaywrightVersion, kSize);
  // Only a download that can happen is announced; without one the install asks for uv instead.
  if (!find_uv_or_python(options) && options.uv_digests.contains(options.architecture))
    text = fmt::format(
        "{}, first fetching uv {} from GitHub (about 20 MB, with the Python it brings): this "
        "computer has neither uv nor Python 3",
        text, kUvVersion);
  return text;
}

// The order is the preference: uv in the configured folders, then uv on the PATH, then Python, so
// a uv found anywhere wins over Python. Being a regular file is enough; whether the program runs
// shows only in the first install step.
std::optional<Installer> find_uv_or_python(const BrowserOptions& options) {
  for (const auto& folder : options.uv_folders) {
    bool usable = true;
    fs::path dir = expand_home(folder, options.home, usable);
    if (usable && is_file(dir / "uv")) return Installer{Installer::Kind::uv, dir / "uv"};
  }
  if (options.path) {
    std::string_view rest = *options.path;
    while (true) {
      auto colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      // Empty entries, as in "/a::/b", are skipped, whereas a shell would take them for the
      // current directory.
      if (!dir.empty() && is_file(fs::path(dir) / "uv"))
        return Installer{Installer::Kind::uv, fs::path(dir) / "uv"};
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const auto& python : options.pythons)
    if (is_file(python)) return Installer{Installer::Kind::python, python};
  return std::nullopt;
}

// The install steps and the driver must get the same environment: PLAYWRIGHT_BROWSERS_PATH tells
// the first where to put Chromium and the second where to find it. Browsers, uv's Python and its
// cache all go below `folder`.
EnvPairs browser_environment(const fs::path& folder, const BrowserOptions& options) {
  // An empty PATH is treated like a missing one, because joining it would give a leading colon,
  // which means the current directory. The system folders come last, so the user's own programs
  // are found first.
  std::string path = options.path && !options.path->empty()
                         ? fmt::format("{}:{}", *options.path, kSystemPath)
                         : std::string(kSystemPath);
  return {{"PLAYWRIGHT_BROWSERS_PATH", (folder / "ms-playwright").string()},
          {"PYTHONNOUSERSITE", "1"},
          {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
          {"NO_COLOR", "1"},
          {"UV_PYTHON_INSTALL_DIR", (folder / "python").string()},
          {"UV_CACHE_DIR", (folder / "uv-cache").string()},
          {"PATH", std::move(path)}};
}

std::expected<void, std::string> run_install_step(const std::vector<std::string>& arguments,
                                                  const fs::path& folder,
                                                  std::chrono::seconds limit,
                                                  const OutputSink& sink,
                                                  const BrowserOptions& options) {
  if (sink) sink("stdout", fmt::format("$ {}\n", fmt::join(arguments, " ")));
  ChildSpec spec;
  spec.argv = arguments;
  spec.cwd = folder;
  spec.env_changes = browser_environment(folder, options);
  auto run = spawn_in_job(spec, limit, sink, options.spawn);
  if (!run) return std::unexpected(run.error());
  // Tested before the exit code, so a step that ran out of time is reported as such and not by
  // whatever code its end left.
  if (run->timed_out)
    return std::unexpected(fmt::format("the browser's install took over {} s at `{}`",
                                       limit.count(), first_words(arguments, 4)));
  if (run->exit_code != 0)
    return std::unexpected(
        fmt::format("the browser's install failed at `{}` (exit code {}): {}",
                    first_words(arguments, 4), exit_code_text(run->exit_code),
                    last_lines({run->stdout_text, run->stderr_text}, 4, kStepErrorChars)));
  return {};
}

std::expected<void, std::string> install_browser(const fs::path& folder, const OutputSink& sink,
                                                 const BrowserOptions& options) {
  std::lock_guard lock(install_lock());
  // Asked only once the lock is held, so a caller that waited for another's install finds it done
  // and returns here.
  if (browser_is_installed(folder)) return {};
  std::error_code ec;
  if (!fs::create_directories(folder, ec) && ec)
    return std::unexpected("the browser's folder couldn't be made: " + error_text(ec));
  fs::path venv = folder / "venv";
  // Without a valid install an existing `venv` is an outdated or broken-off one. It is removed
  // because the steps below create it from nothing, and a failed removal ends the install before
  // anything is mixed.
  if (exists_no_follow(venv)) {
    fs::remove_all(venv, ec);
    if (ec) return std::unexpected("an earlier install couldn't be cleared: " + error_text(ec));
  }
  // The clock starts before a possible uv download, so the download and the install steps draw on
  // the same budget.
  auto started = clock::now();
  auto installer = find_uv_or_python(options);
  if (!installer) {
    auto uv = download_uv(folder, sink, started, options);
    if (!uv) return std::unexpected(uv.error());
    installer = Installer{Installer::Kind::uv, *uv};
  }
  std::string python = browser_interpreter(folder).string();
  std::string program = installer->program.string();
  // The order is fixed: the first step creates the interpreter `python` refers to, the second puts
  // Playwright into it, and the last runs that package to fetch the browser. The first failure
  // ends the sequence.
  std::vector<std::vector<std::string>> steps;
  if (installer->kind == Installer::Kind::uv) {
    steps.push_back({program, "venv", "--quiet", venv.string()});
    // An environment made by uv has no pip of its own by default, so uv does the installing from
    // outside and is pointed at the interpreter.
    steps.push_back({program, "pip", "install", "--quiet", "--python", python, requirement()});
  } else {
    steps.push_back({program, "-m", "venv", venv.string()});
    steps.push_back({python, "-m", "pip", "install", "--quiet", requirement()});
  }
  // --only-shell fetches the headless shell alone, without the full Chromium.
  steps.push_back({python, "-m", "playwright", "install", "--only-shell", "chromium"});
  for (const auto& step : steps)
    if (auto done = run_install_step(step, folder, step_limit(started, options), sink, options);
        !done)
      return done;

  // Written after the last step, so a first install that breaks off midway leaves no marker and
  // the next call starts over. If the marker itself can't be written, the call fails for the same
  // reason: later calls wouldn't recognise the install.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto at =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  Json marker{{"at", at}, {"playwright", kPlaywrightVersion}};
  if (int err = tools::write_private_file(folder / "installed.json", marker.dump(), 0644))
    return std::unexpected("the browser's install couldn't be marked done: " + os::errno_text(err));
  return {};
}

CallOutcome read_browser_answer(std::string_view text) {
  Json answer;
  bool found = false;
  for (auto line : tools::collect_lines(text)) {
    while (line.ends_with('\n') || line.ends_with('\r'))
      line.remove_suffix(1);
    // Only the first line that isn't blank is parsed. If it isn't JSON the answer counts as
    // missing, even when a later line would parse.
    if (tools::trim_white(line).empty()) continue;
    answer = Json::parse(line, nullptr, false);
    found = !answer.is_discarded();
    break;
  }
  if (!found) return CallOutcome::failed("the browser gave no answer");
  auto ok = answer.is_object() ? answer.find("ok") : answer.end();
  // Only the JSON value true is a success; 1 or "true" goes on to the error branch. A success
  // without a `value` gives an empty object.
  if (answer.is_object() && ok != answer.end() && *ok == true) {
    Json value = answer.contains("value") ? answer["value"] : Json::object();
    // This copy loses its images below, so the text limit measures the rest alone, while the value
    // returned keeps them.
    Json without_images = value;
    if (value.is_object()) {
      if (auto images = value.find("images"); images != value.end()) {
        // Number and size are limited separately: three images of 320,000 bytes pass, but a
        // fourth, or one of 320,001, fails the whole answer.
        bool too_large = images->is_array() && images->size() > kMaxImages;
        if (images->is_array())
          for (const auto& image : *images)
            if (image.is_object() && image.contains("data") && image["data"].is_string() &&
                image["data"].get_ref<const std::string&>().size() > kMaxImageBytes)
              too_large = true;
        if (too_large)
          return CallOutcome::failed("the screenshot was too large to send: ask for less");
      }
      without_images.erase("images");
    }
    if (tools::json_text_len(without_images) > kMaxValueChars)
      return CallOutcome::failed("the result was too large to send: ask for less");
    return CallOutcome::ok(std::move(value));
  }
  std::string message = "the browser failed";
  if (answer.is_object())
    if (auto error = answer.find("error"); error != answer.end() && error->is_string())
      message = error->get<std::string>();
  message = std::string(tools::take_chars(message, kErrorChars));
  // The driver marks a refusal by this prefix: "refused: not allowed" becomes a refusal with the
  // text "not allowed", and any other message a failure.
  constexpr std::string_view kRefused = "refused: ";
  if (std::string_view(message).starts_with(kRefused))
    return CallOutcome::refused(message.substr(kRefused.size()));
  return CallOutcome::failed(std::move(message));
}

CallOutcome run_browser_driver(const fs::path& folder, std::string_view kind, const Json& arguments,
                               const std::vector<std::string>& prefixes, const OutputSink& sink,
                               const BrowserOptions& options) {
  if (auto installed = install_browser(folder, sink, options); !installed)
    return CallOutcome::failed(installed.error());

  fs::path driver = folder / "browser_driver.py";
  // Compared in full, so a driver file with other content is replaced, and in the usual case
  // nothing is written while another run may be reading it.
  if (read_whole(driver) != kBrowserDriverProgram) {
    if (int err = tools::write_private_file(driver, kBrowserDriverProgram, 0644))
      return CallOutcome::failed("the browser's driver couldn't be written: " +
                                 os::errno_text(err));
  }

  Json request = arguments.is_object() ? arguments : Json::object();
  // Set after the arguments are copied, so keys of the same names in them are overwritten and
  // can't choose the action or the prefixes. Any kind but the screenshot becomes a fetch.
  request["action"] = kind == "browser.screenshot" ? "screenshot" : "fetch";
  request["prefixes"] = prefixes;
  // Invalid UTF-8 in the arguments is replaced, where dump would throw by default.
  std::string bytes = request.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Two calls started in the same nanosecond take the next free name.
  fs::path request_file, answer_file;
  int err = EEXIST;
  // Only a taken name leads to another round; success and any other error both end the loop.
  for (std::uint64_t n = nanoseconds_now(); err == EEXIST; ++n) {
    request_file = folder / fmt::format("request-{}.json", n);
    answer_file = folder / fmt::format("answer-{}.json", n);
    err = write_new_file(request_file, bytes);
  }
  if (err) {
    std::error_code ec;
    // A write that failed halfway may have left a partial file behind.
    fs::remove(request_file, ec);
    return CallOutcome::failed("the browser's request couldn't be written: " + os::errno_text(err));
  }

  ChildSpec spec;
  // -I isolates Python: it ignores the PYTHON* variables and the user's site packages and keeps
  // the script's folder off the module path.
  spec.argv = {browser_interpreter(folder).string(), "-I", driver.string(), request_file.string(),
               answer_file.string()};
  spec.cwd = folder;
  spec.env_changes = browser_environment(folder, options);
  auto run = spawn_in_job(spec, options.driver_limit, {}, options.spawn);
  // The answer is read and both files are removed before any outcome is examined, so the early
  // returns for a failed start or a timeout don't leave them behind.
  std::string answer = read_whole(answer_file);
  std::error_code ec;
  fs::remove(request_file, ec);
  fs::remove(answer_file, ec);

  if (!run) return CallOutcome::failed(run.error());
  if (run->timed_out)
    return CallOutcome::failed(fmt::format(
        "the page took over {} s: try it again, or a lighter page", options.driver_limit.count()));
  // Caught here and not in read_browser_answer because the exit code and stderr, which may explain
  // the silence, are known only here.
  if (tools::trim_white(answer).empty())
    return CallOutcome::failed(fmt::format("the browser gave no answer (exit code {}): {}",
                                           exit_code_text(run->exit_code),
                                           last_lines({run->stderr_text}, 3, kNoAnswerChars)));
  return read_browser_answer(answer);
}

tools::BrowserService browser_service(std::function<std::optional<std::string>()> hub_url,
                                      BrowserOptions options) {
  tools::BrowserService service;
  service.is_installed = [](const fs::path& folder) { return browser_is_installed(folder); };
  // The callbacks that need the options hold copies of them, so the service doesn't depend on the
  // lifetime of this function's argument.
  service.install_consent_text = [options] { return browser_install_consent_text(options); };
  service.hub_url = std::move(hub_url);
  service.run = [options](const fs::path& folder, std::string_view kind, const Json& args,
                          const std::vector<std::string>& prefixes, const OutputSink& sink) {
    return run_browser_driver(folder, kind, args, prefixes, sink, options);
  };
  return service;
}

}  // namespace larkspur::proc
