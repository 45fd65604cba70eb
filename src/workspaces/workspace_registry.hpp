#pragma once
// The registry of project folders opened as workspaces: workspaces.json in the configuration
// folder, newest first, at most 12 entries, each with an opaque id, a label, the canonical path
// and the entry's own permission settings. Every read-modify-write holds WorkspaceRegistryLock
// (this process) and the file's lock file (other running copies).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/home.hpp"
#include "store/places.hpp"
#include "store/record_codec.hpp"
#include "store/state_file.hpp"
#include "workspaces/folder_records.hpp"
#include "workspaces/org_policy.hpp"
#include "workspaces/workspace_edit.hpp"

namespace larkspur::workspaces {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxRecentWorkspaces = 12;
inline constexpr std::string_view kNoLongerOpen = "that folder is no longer open in Larkspur";
// Turning skills off for a folder with no home folder to record it in.
inline constexpr std::string_view kNoHomeToKeepIt =
    "this computer has no Larkspur home folder to keep that in";
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

struct Recent {
  std::string id;     // "ws-" and 16 lowercase hex digits; compared as exact text
  std::string label;  // the folder's own name, at most 200 characters
  std::string path;   // the canonical path as text
  std::uint64_t opened_at = 0;
  bool check = true;
  std::string mode = "ask";
  std::vector<std::string> rules;

  EntryPermissions permissions() const { return {rules, mode, check}; }
  bool operator==(const Recent&) const = default;
};

// The entry in its declared key order (id, label, path, opened_at, check, mode, rules).
store::OrderedJson recent_to_json(const Recent& entry);
// The entry as a value inside a larger answer: keys in ascending byte order.
store::Json recent_to_value(const Recent& entry);

// <config>/workspaces.json.
fs::path workspaces_file(const fs::path& config_dir);

// The entries in file order; a missing, unreadable or unusable file gives an empty list.
std::vector<Recent> read_workspace_registry(const fs::path& config_dir);

// Creates the folder, then replaces workspaces.json (pretty, no final line break) through a
// temporary file and a rename. An existing file that does not read as a registry is first moved
// aside as "workspaces.json.unreadable-<unix seconds>". Fails with "{path}: {error}".
std::expected<void, std::string> write_workspace_registry(const fs::path& config_dir,
                                                          const std::vector<Recent>& entries);

// Adds or refreshes the entry of `folder` (as typed) at the front, keeping its id and settings
// when its canonical path is already listed. Gives a copy of the entry or the refusal text.
std::expected<Recent, std::string> add_workspace(std::vector<Recent>& entries,
                                                 std::string_view folder,
                                                 const std::optional<fs::path>& user_home,
                                                 std::uint64_t now);

// The folder of the first entry with that id, read from the file.
std::optional<fs::path> find_recent_entry(const fs::path& config_dir, std::string_view id);

// Edits of one entry's settings in the list (the file is not written). `parse_rule` comes from
// the permission policy.
std::expected<std::string, std::string> add_entry_rule(std::vector<Recent>& entries,
                                                       std::string_view id, std::string_view rule,
                                                       const RuleSyntax& syntax);
std::expected<void, std::string> remove_entry_rule(std::vector<Recent>& entries,
                                                   std::string_view id, std::string_view rule);
std::expected<void, std::string> set_entry_mode(std::vector<Recent>& entries, std::string_view id,
                                                std::string_view mode);
std::expected<void, std::string> set_entry_check(std::vector<Recent>& entries, std::string_view id,
                                                 bool on);

// WorkspaceRegistryLock: held from before a registry read until after its write. A holder that
// leaves by an exception marks the lock broken; every later take then fails with kPoisonedLock.
class RegistryGuard {
 public:
  RegistryGuard(RegistryGuard&&) noexcept = default;
  RegistryGuard& operator=(RegistryGuard&&) = delete;
  ~RegistryGuard();

  // Also takes workspaces.json's lock file (creating the folder), for a guard that will write.
  // Idempotent. Fails with the texts of lock_state_file, or the system's text alone when the
  // folder can't be made.
  std::expected<void, std::string> hold_file(const fs::path& config_dir,
                                             const store::LockOptions& options = {});

 private:
  friend std::expected<RegistryGuard, std::string> lock_workspace_registry();
  explicit RegistryGuard(std::unique_lock<std::mutex> lock);

  std::unique_lock<std::mutex> lock_;
  int exceptions_at_start_ = 0;
  store::StateFileLock file_;
};

std::expected<RegistryGuard, std::string> lock_workspace_registry();

// --- Services of the command layer (each takes the registry lock itself) ---

// The folder of a workspace id, nullopt when no entry has it, or an error text.
std::expected<std::optional<fs::path>, std::string> find_workspace(const store::Places& places,
                                                                   std::string_view id);

// One settings change of a workspace: with a program home folder it goes to the folder's
// settings.local.json (the registry is not written), without one into the registry entry.
// Gives the rule's normal form for AddRule, else "".
std::expected<std::string, std::string> edit_workspace_settings(
    const store::Places& places, std::string_view id, const WorkspaceEdit& edit,
    const RuleSyntax& syntax, const store::LockOptions& lock = {});

// What the registry knows of a workspace for its settings resolution. The permission policy's
// resolve_workspace_context is workspace_context_parts followed by load_config_layers over these
// members; the registry stops here because the settings layers are the policy's.
struct WorkspaceContextParts {
  store::Home home;                       // store::app_home_dir as resolved
  std::optional<FolderRecord> record;     // when the folder canonicalises and home is known
  std::optional<fs::path> folder;         // the entry's path; none without an id or entry
  std::optional<EntryPermissions> entry;  // the entry's own settings
  Policy policy;                          // current_org_config
};

// Holds the registry lock only while reading the registry; no id takes no lock.
std::expected<WorkspaceContextParts, std::string> workspace_context_parts(
    const store::Places& places, std::optional<std::string_view> id);

// The bodies of the registry commands.
std::expected<Recent, std::string> open_workspace(const store::Places& places,
                                                  std::string_view path,
                                                  const store::LockOptions& lock = {});
// Entries with `exists` appended, newest first.
std::expected<store::OrderedJson, std::string> recent_workspaces(const store::Places& places);
std::expected<void, std::string> forget_workspace(const store::Places& places, std::string_view id,
                                                  const store::LockOptions& lock = {});

}  // namespace larkspur::workspaces
