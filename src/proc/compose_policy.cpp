/*
 * Walks a resolved compose configuration and gathers a sentence for every rule it breaks, so that
 * one answer can name them all. check_compose_policy goes from the top-level keys through volumes,
 * networks, secrets and configs to the services, and the helpers append to the one `problems`
 * vector it passes along. Host paths are judged by path_inside_folder, which reads the file
 * system, so the verdict holds for the links and folders present at that moment. The helpers read
 * JSON through member(), which lets them meet a value of the wrong type without throwing.
 */
#include "proc/compose_policy.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <utility>

#include "tools/workspace_paths.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Service keys that may appear. A key found neither here nor in kRefusedServiceKeys is refused
// too, apart from `network_mode` and "x-" extensions. Being listed isn't the whole check: `build`,
// `volumes`, `env_file` and `deploy` have their contents examined in check_service. The array size
// is written out, so it must change along with the entries.
constexpr std::array<std::string_view, 49> kServiceKeys = {"image",
                                                           "build",
                                                           "command",
                                                           "entrypoint",
                                                           "environment",
                                                           "env_file",
                                                           "ports",
                                                           "expose",
                                                           "volumes",
                                                           "depends_on",
                                                           "healthcheck",
                                                           "restart",
                                                           "working_dir",
                                                           "user",
                                                           "labels",
                                                           "networks",
                                                           "init",
                                                           "stop_signal",
                                                           "stop_grace_period",
                                                           "tty",
                                                           "stdin_open",
                                                           "container_name",
                                                           "hostname",
                                                           "domainname",
                                                           "platform",
                                                           "pull_policy",
                                                           "profiles",
                                                           "scale",
                                                           "deploy",
                                                           "develop",
                                                           "read_only",
                                                           "tmpfs",
                                                           "shm_size",
                                                           "mem_limit",
                                                           "memswap_limit",
                                                           "mem_reservation",
                                                           "cpus",
                                                           "cpu_shares",
                                                           "extra_hosts",
                                                           "dns",
                                                           "dns_search",
                                                           "links",
                                                           "attach",
                                                           "annotations",
                                                           "ulimits",
                                                           "secrets",
                                                           "configs",
                                                           "post_start",
                                                           "pre_stop"};

// Keys refused by their presence alone, whatever their value. The second text completes the
// sentence "service NAME ...", so it starts with a verb.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kRefusedServiceKeys = {{
    {"privileged", "runs privileged"},
    {"cap_add", "adds capabilities (cap_add)"},
    {"devices", "mounts devices"},
    {"device_cgroup_rules", "opens devices"},
    {"security_opt", "changes the security options"},
    {"pid", "shares a PID namespace"},
    {"ipc", "shares an IPC namespace"},
    {"uts", "shares the UTS namespace"},
    {"userns_mode", "changes the user namespace"},
    {"cgroup", "shares a cgroup namespace"},
    {"cgroup_parent", "sets a cgroup parent"},
    {"volumes_from", "mounts another container's volumes"},
    {"runtime", "sets a container runtime"},
    {"provider", "runs a provider"},
    {"models", "uses models"},
    {"sysctls", "sets kernel parameters"},
    {"gpus", "uses the GPUs"},
    {"isolation", "sets the isolation"},
    {"logging", "sets a logging driver"},
    {"oom_kill_disable", "disables the OOM killer"},
}};

// Unlike the service keys above, these count only when is_truthy accepts the value: `privileged:
// false` or an empty `ssh` list passes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRefusedBuildKeys = {{
    {"ssh", "uses this computer's SSH agent"},
    {"privileged", "builds privileged"},
    {"entitlements", "builds with entitlements"},
    {"secrets", "builds with secrets"},
}};

constexpr std::array<std::string_view, 6> kTopLevelKeys = {"name",    "services", "networks",
                                                           "volumes", "secrets",  "configs"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view key) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

// An empty result means that the key isn't in the table, so no entry may have empty words: its key
// would then no longer be reported as refused.
template <std::size_t N>
std::string_view words_for(const std::array<std::pair<std::string_view, std::string_view>, N>& t,
                           std::string_view key) {
  for (const auto& [name, words] : t)
    if (name == key) return words;
  return {};
}

// Gives null for a missing key and also when `object` is an array, a string or null, so lookups
// can follow one another without type checks. The pointer refers into `object` and is valid only
// while that value lives unchanged.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The member's text; empty when it is absent or not a string.
std::string text_of(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Strict: the text "true" or the number 1 doesn't count, and a null pointer is simply false.
bool is_true(const Json* v) {
  return v && v->is_boolean() && v->get<bool>();
}

// Present, and neither null, nor false, nor an empty array.
bool is_truthy(const Json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_array()) return !v->empty();
  // Any other value counts as present, even 0, an empty string or an empty object.
  return true;
}

// A volume declared without a body, as in `data:`, has a null definition; each lookup then finds
// nothing and the volume passes as a plain local one.
void check_volumes(const Json& volumes, std::vector<std::string>& problems) {
  if (!volumes.is_object()) return;
  for (const auto& [name, def] : volumes.items()) {
    const Json* external = member(def, "external");
    // `external` is either a boolean or the older object form that carries a name; both point at a
    // volume the project doesn't own.
    if (is_true(external) || (external && external->is_object()))
      problems.push_back(fmt::format("volume {} is external", name));
    const Json* driver = member(def, "driver");
    std::string driver_name = driver && driver->is_string() ? driver->get<std::string>() : "local";
    const Json* opts = member(def, "driver_opts");
    // Options matter even with the local driver, because they can bind any host folder: type none,
    // o=bind and a device path would get around the checks on mounts.
    if (driver_name != "local" || (opts && opts->is_object() && !opts->empty()))
      problems.push_back(
          fmt::format("volume {} isn't a plain local volume (driver or driver_opts)", name));
  }
}

void check_networks(const Json& networks, std::vector<std::string>& problems) {
  if (!networks.is_object()) return;
  for (const auto& [name, def] : networks.items()) {
    const Json* driver = member(def, "driver");
    // A missing driver is taken as bridge, so a bare `backend:` passes while `driver: host` or
    // `driver: macvlan` is reported.
    std::string driver_name = driver && driver->is_string() ? driver->get<std::string>() : "bridge";
    if (is_true(member(def, "external")) || driver_name != "bridge")
      problems.push_back(fmt::format("network {} isn't the project's own bridge network", name));
  }
}

// Serves both secrets and configs; `kind` only goes into the messages. An entry with no `file`,
// such as one filled from an environment variable, has no path to check. One entry can yield two
// problems, since both tests run.
void check_files(const fs::path& folder, std::string_view kind, const Json& entries,
                 std::vector<std::string>& problems) {
  if (!entries.is_object()) return;
  for (const auto& [name, def] : entries.items()) {
    if (is_true(member(def, "external")))
      problems.push_back(fmt::format("{} {} is external", kind, name));
    const Json* file = member(def, "file");
    if (file && file->is_string() && !path_inside_folder(folder, file->get<std::string>()))
      problems.push_back(
          fmt::format("{} {} reads {}, outside the folder", kind, name, file->get<std::string>()));
  }
}

// The order of the branches decides the message: first the refused keys with their own words, then
// `network_mode` by its value, then the allow list. `def` must be an object, which check_service
// makes sure of; on an array, items() would hand out the indices as keys.
void check_service_keys(std::string_view svc, const Json& def, std::vector<std::string>& problems) {
  for (const auto& [key, value] : def.items()) {
    if (auto words = words_for(kRefusedServiceKeys, key); !words.empty()) {
      problems.push_back(fmt::format("service {} {}", svc, words));
    } else if (key == "network_mode") {
      std::string mode = value.is_string() ? value.get<std::string>() : std::string();
      // "service:db" joins the network of another service, so it stays in the project, while
      // "host" and "container:abc" are refused. A value that isn't a string is refused with an
      // empty mode in the message.
      bool fine = value.is_string() && (mode == "bridge" || mode == "none" ||
                                        std::string_view(mode).starts_with("service:"));
      if (!fine) problems.push_back(fmt::format("service {} uses network_mode {}", svc, mode));
    } else if (!listed(kServiceKeys, key) && !std::string_view(key).starts_with("x-")) {
      problems.push_back(fmt::format("service {}: `{}` isn't allowed", svc, key));
    }
  }
}

// Expects the long form of a mount, an object with `type` and `source`. A short "a:b" string has
// no `type`, so it reaches the last branch and is refused rather than skipped.
void check_mounts(const fs::path& folder, std::string_view svc, const Json& def,
                  const Json& document, std::vector<std::string>& problems) {
  const Json* mounts = member(def, "volumes");
  if (!mounts || !mounts->is_array()) return;
  const Json* declared = member(document, "volumes");
  for (const Json& mount : *mounts) {
    std::string type = text_of(mount, "type");
    std::string path = text_of(mount, "source");
    if (type == "volume") {
      // A named volume must appear at the top level, because that is where check_volumes has
      // examined its driver. An anonymous volume has an empty source and passes.
      bool is_declared = declared && member(*declared, path);
      if (!path.empty() && !is_declared)
        problems.push_back(fmt::format(
            "service {} mounts the volume {}, which the compose file doesn't declare", svc, path));
    } else if (type == "tmpfs") {
    } else if (type == "bind") {
      // Tested before the location, so a socket is refused even when it lies inside the folder.
      if (path.ends_with(".sock") || path.find("/var/run/docker") != std::string::npos)
        problems.push_back(fmt::format("service {} mounts a socket ({})", svc, path));
      else if (!path_inside_folder(folder, path))
        problems.push_back(fmt::format("service {} mounts {}, outside the folder", svc, path));
    } else {
      problems.push_back(fmt::format("service {} mounts a `{}` volume", svc, type));
    }
  }
}

void check_env_files(const fs::path& folder, std::string_view svc, const Json& def,
                     std::vector<std::string>& problems) {
  const Json* files = member(def, "env_file");
  if (!files || !files->is_array()) return;
  for (const Json& entry : *files) {
    // An entry is a plain path or an object with `path`. One with neither gives an empty text,
    // which isn't absolute and is therefore reported.
    std::string path = entry.is_string() ? entry.get<std::string>() : text_of(entry, "path");
    if (!path_inside_folder(folder, path))
      problems.push_back(
          fmt::format("service {} reads env_file {}, outside the folder", svc, path));
  }
}

bool is_remote_context(std::string_view path) {
  return path.find("://") != std::string_view::npos || path.starts_with("git@");
}

// A build written as a bare string has no `context` member; the context is then empty, not
// absolute, and refused. The other build checks still run, so several problems can come from one
// service.
void check_build(const fs::path& folder, std::string_view svc, const Json& build,
                 std::vector<std::string>& problems) {
  std::string context = text_of(build, "context");
  if (is_remote_context(context) || !path_inside_folder(folder, context))
    problems.push_back(fmt::format("service {} builds from {}, outside the folder", svc, context));
  // The Dockerfile is taken relative to the context: with context /w/app, "../../etc/x" becomes
  // /w/app/../../etc/x, which resolves to /etc/x and is outside /w.
  if (const Json* dockerfile = member(build, "dockerfile"); dockerfile && dockerfile->is_string()) {
    // An absolute dockerfile path stands by itself.
    fs::path joined = fs::path(context) / dockerfile->get<std::string>();
    if (!path_inside_folder(folder, joined.string()))
      problems.push_back(
          fmt::format("service {} builds with a Dockerfile outside the folder", svc));
  }
  if (const Json* extra = member(build, "additional_contexts"); extra && extra->is_object()) {
    for (const auto& [name, value] : extra->items()) {
      // Only an absolute path inside the folder passes. An image reference, a "service:base" link
      // or a value that isn't a string fails the path test.
      std::string path = value.is_string() ? value.get<std::string>() : std::string();
      if (path.find("://") != std::string::npos || !path_inside_folder(folder, path))
        problems.push_back(fmt::format(
            "service {} builds with the context {} from {}, outside the folder", svc, name, path));
    }
  }
  for (const auto& [key, words] : kRefusedBuildKeys)
    if (is_truthy(member(build, key))) problems.push_back(fmt::format("service {} {}", svc, words));
  if (text_of(build, "network") == "host")
    problems.push_back(fmt::format("service {} builds on the host's network", svc));
}

void check_service(const fs::path& folder, std::string_view svc, const Json& def,
                   const Json& document, std::vector<std::string>& problems) {
  // The guard is needed here alone; the checks below go through member(), which finds nothing in a
  // value that isn't an object.
  if (def.is_object()) check_service_keys(svc, def, problems);
  check_mounts(folder, svc, def, document, problems);
  check_env_files(folder, svc, def, problems);
  if (const Json* build = member(def, "build")) check_build(folder, svc, *build, problems);
  // Devices can be asked for here as well as through the service's `devices` and `gpus` keys. Each
  // step checks the pointer before going deeper, since any level may be absent. Any value but null
  // counts, even an empty list.
  if (const Json* deploy = member(def, "deploy")) {
    const Json* resources = member(*deploy, "resources");
    const Json* reservations = resources ? member(*resources, "reservations") : nullptr;
    const Json* devices = reservations ? member(*reservations, "devices") : nullptr;
    if (devices && !devices->is_null())
      problems.push_back(fmt::format("service {} reserves devices", svc));
  }
}

}  // namespace

std::vector<std::string> check_compose_policy(const fs::path& folder, const Json& document) {
  std::vector<std::string> problems;
  if (!document.is_object()) return problems;
  // Extension keys starting with "x-" are let through at the top level, as they are inside a
  // service.
  for (const auto& [key, value] : document.items())
    if (!listed(kTopLevelKeys, key) && !std::string_view(key).starts_with("x-"))
      problems.push_back(fmt::format("the top-level `{}` isn't allowed", key));
  if (const Json* v = member(document, "volumes")) check_volumes(*v, problems);
  if (const Json* v = member(document, "networks")) check_networks(*v, problems);
  if (const Json* v = member(document, "secrets")) check_files(folder, "secrets", *v, problems);
  if (const Json* v = member(document, "configs")) check_files(folder, "configs", *v, problems);
  // Each service gets the whole document too, because check_mounts has to look up the top-level
  // volumes.
  if (const Json* services = member(document, "services"); services && services->is_object())
    for (const auto& [svc, def] : services->items())
      check_service(folder, svc, def, document, problems);
  return problems;
}

// Works in three steps: tidy the text, resolve what exists on disk, then compare with `folder`.
// `folder` must already be canonical, because the resolved path is, and a folder named through a
// link would not match it.
bool path_inside_folder(const fs::path& folder, std::string_view text) {
  fs::path path(text);
  if (!path.is_absolute()) return false;
  // ".." applied by text: a climb above the root is outside.
  fs::path normal = path.root_path();
  std::vector<fs::path> kept;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "/../etc" is refused here, not clamped to "/etc" as the system would do.
      if (kept.empty()) return false;
      // For /w/app/../../etc, `kept` grows to w, app, loses both and ends as etc, so the path
      // examined is /etc.
      kept.pop_back();
    } else {
      kept.push_back(part);
    }
  }
  for (const auto& part : kept)
    normal /= part;

  // The deepest part that exists, resolved through its links; the rest appended as written.
  std::vector<fs::path> missing;
  std::error_code ec;
  fs::path current = normal;
  for (;;) {
    // symlink_status looks at the link itself, so a dangling link is seen as existing and doesn't
    // pass for a missing part.
    fs::file_status seen = fs::symlink_status(current, ec);
    // A part that is missing, or that lies below a plain file, lets the search move up one level.
    // Any other error, such as denied permission, leaves the location unknown and counts as
    // outside.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      return false;
    if (fs::exists(seen)) {
      // A link whose target is missing may yet lead anywhere once something makes it.
      if (fs::is_symlink(seen) && !fs::exists(current, ec)) return false;
      break;
    }
    // The parent of the root is the root itself, so without this exit the loop would never end.
    if (!current.has_relative_path()) return false;
    // Names are collected from the deepest upwards and put back in reverse below. With only /w
    // present, /w/new/data gives data, new; the result is again /w/new/data.
    missing.push_back(current.filename());
    current = current.parent_path();
  }
  // Resolves links anywhere in the existing part: if /w/link points to /etc, /w/link/x becomes
  // /etc/x and fails the comparison.
  fs::path resolved = fs::canonical(current, ec);
  if (ec) return false;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    resolved /= *it;
  return tools::is_within(folder, resolved);
}

}  // namespace larkspur::proc
