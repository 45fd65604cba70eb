/*
 * Stores per-folder records in one JSON state file and reads them back. The writers all pass
 * through update_record, which edits the document under its lock, lets a callback change the
 * writer's own members, stamps path and time, and then evicts old records. Reading takes no lock
 * and turns every failure into nullopt. A settings write is covered by two digests: the pending
 * one is recorded before the file is replaced, then becomes the sealed one afterwards, and
 * seals_local_settings accepts either.
 */
#include "workspaces/folder_records.hpp"

#include <algorithm>
#include <limits>

#include "store/digest.hpp"
#include "store/path_text.hpp"
#include "store/text_file.hpp"

namespace larkspur::workspaces {
namespace {

// A member's time for the eviction order: its `at` when it is a non-negative integer, else 0.
std::uint64_t member_time(const store::OrderedJson& v) {
  // Every unusable value counts as 0, the oldest possible time, so damaged records are the first
  // to be evicted.
  if (!v.is_object()) return 0;
  auto it = v.find("at");
  if (it == v.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// All or nothing: ["a", 1] gives nullopt, not a shortened list, while [] gives an empty list.
std::optional<std::vector<std::string>> text_list(const store::Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::expected<FolderRecord, std::string> record_from_json(const store::Json& v) {
  auto reader = store::RecordReader::open(
      v, "struct FolderRecord", {"path", "skills_seen", "project_rules", "local_sha256", "at"});
  if (!reader) return std::unexpected(reader.error());
  FolderRecord r;
  auto path = reader->optional_text("path");
  if (!path) return std::unexpected(path.error());
  r.path = path->value_or("");
  // Present but null is refused here, unlike the other optional members.
  const store::Json* seen = nullptr;
  if (v.is_object()) {
    auto it = v.find("skills_seen");
    if (it != v.end()) seen = &*it;
  } else {
    // A record that isn't an object is read by position. Index 1 is the place of `skills_seen` in
    // the name list given to open, so the two must change together.
    seen = &v[1];
  }
  if (seen) {
    auto list = text_list(*seen);
    if (!list) return std::unexpected(reader->error("invalid type for `skills_seen`"));
    r.skills_seen = std::move(*list);
  }
  auto rules = reader->optional_text("project_rules");
  if (!rules) return std::unexpected(rules.error());
  r.project_rules = *rules;
  auto sha = reader->optional_text("local_sha256");
  if (!sha) return std::unexpected(sha.error());
  r.local_sha256 = *sha;
  auto at = reader->optional_u64("at");
  if (!at) return std::unexpected(at.error());
  r.at = at->value_or(0);
  // The pending digest is not among the names given to open and is read from the object form only.
  // A value of another type is ignored instead of failing the whole record.
  if (v.is_object()) {
    auto pending = v.find("local_sha256_pending");
    if (pending != v.end() && pending->is_string())
      r.local_sha256_pending = pending->get<std::string>();
  }
  return r;
}

using OwnMember = std::function<void(store::OrderedJson& record)>;

std::expected<void, std::string> update_record(const fs::path& home, const fs::path& folder,
                                               const OwnMember& own,
                                               std::optional<std::uint64_t> now,
                                               const store::LockOptions& lock) {
  const std::string key = folder_key(folder);
  // Taken before the wait for the lock, so `at` tells when the update was asked for, not when it
  // was written.
  const std::uint64_t at = now.value_or(store::unix_now());
  return store::edit_state_file(
      folders_file(home), true,
      [&](store::OrderedJson& doc) -> std::expected<void, std::string> {
        // A version already in the file is left as it is.
        if (!doc.contains("version")) store::json_put(doc, "version", 1);
        store::OrderedJson& folders = store::json_child_object(doc, "folders");
        store::OrderedJson& record = store::json_child_object(folders, key);
        store::json_put(record, "path", folder_key_text(folder));
        own(record);
        store::json_put(record, "at", at);
        // Erasing can move the other members, so `record` must not be used from here on. The loop
        // also shrinks a file that was far over the limit: 503 records lose three.
        while (folders.size() > kMaxFolderRecords) {
          auto victim = folders.end();
          std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
          for (auto it = folders.begin(); it != folders.end(); ++it) {
            // The record just written stays even when the caller's `now` makes it the oldest.
            if (it.key() == key) continue;
            std::uint64_t t = member_time(it.value());
            // The first candidate is taken whatever its time, so one with the largest 64-bit value
            // can still be chosen. On equal times the earlier member in the file goes.
            if (victim == folders.end() || t < oldest) victim = it, oldest = t;
          }
          if (victim == folders.end()) break;
          folders.erase(victim);
        }
        return {};
      },
      lock);
}

}  // namespace

fs::path folders_file(const fs::path& home) {
  return home / "state" / "folders.json";
}

std::string folder_key_text(const fs::path& folder) {
  return store::path_text(folder);
}

// The hash depends on the exact spelling, so readers and writers must pass the same canonical path
// to meet at one record.
std::string folder_key(const fs::path& folder) {
  return store::sha256_hex(folder_key_text(folder));
}

// Order doesn't matter but repeats do: {"b","a"} and {"a","b"} both hash ["a","b"], while
// {"a","a"} hashes ["a","a"]. JSON quoting keeps the rule "a,b" apart from the two rules "a" and
// "b".
std::string rules_digest(std::vector<std::string> rules) {
  std::sort(rules.begin(), rules.end());
  store::Json array = store::Json::array();
  for (auto& r : rules)
    array.push_back(std::move(r));
  return store::sha256_hex(store::json_compact_text(array));
}

// Callers can't tell a missing file from a damaged one; either way nothing counts as agreed to.
// Only this folder's member is decoded, so a bad record of another folder does no harm here.
std::optional<FolderRecord> read_folder_record(const fs::path& home, const fs::path& folder) {
  auto bytes = store::read_file_capped(folders_file(home));
  if (!bytes) return std::nullopt;
  auto text = store::decode_text_file(*bytes);
  if (!text) return std::nullopt;
  auto doc = store::parse_record_json(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto folders = doc->find("folders");
  if (folders == doc->end() || !folders->is_object()) return std::nullopt;
  auto it = folders->find(folder_key(folder));
  if (it == folders->end()) return std::nullopt;
  auto record = record_from_json(*it);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::expected<void, std::string> update_folder_skills_seen(const fs::path& home,
                                                           const fs::path& folder,
                                                           const std::vector<std::string>& handles,
                                                           std::optional<std::uint64_t> now,
                                                           const store::LockOptions& lock) {
  return update_record(
      home, folder,
      [&](store::OrderedJson& record) {
        // Handles are merged in and none is taken away: a stored ["b"] with handles c, a, b
        // becomes ["a","b","c"]. Stored elements that aren't strings are dropped, and a stored
        // value that isn't an array is replaced.
        std::vector<std::string> list;
        if (auto it = record.find("skills_seen"); it != record.end() && it->is_array())
          for (const auto& e : *it)
            if (e.is_string()) list.push_back(e.get<std::string>());
        for (const auto& h : handles)
          if (std::find(list.begin(), list.end(), h) == list.end()) list.push_back(h);
        std::sort(list.begin(), list.end());
        store::json_put(record, "skills_seen", store::OrderedJson(list));
      },
      now, lock);
}

std::expected<void, std::string> update_folder_project_rules(const fs::path& home,
                                                             const fs::path& folder,
                                                             const std::vector<std::string>& rules,
                                                             std::optional<std::uint64_t> now,
                                                             const store::LockOptions& lock) {
  return update_record(
      home, folder,
      [&](store::OrderedJson& record) {
        // The former digest is replaced, so `rules` has to be the whole accepted set, not just the
        // additions.
        store::json_put(record, "project_rules", rules_digest(rules));
      },
      now, lock);
}

std::expected<void, std::string> update_folder_local_sha256(const fs::path& home,
                                                            const fs::path& folder,
                                                            std::string_view bytes,
                                                            std::optional<std::uint64_t> now,
                                                            const store::LockOptions& lock) {
  return update_record(
      home, folder,
      [&](store::OrderedJson& record) {
        store::json_put(record, "local_sha256", store::sha256_hex(bytes));
        // Dropped in the same edit that records the new digest, so no saved state lacks both.
        // Erasing an absent key does nothing.
        record.erase("local_sha256_pending");
      },
      now, lock);
}

std::expected<void, std::string> update_folder_local_sha256_pending(
    const fs::path& home, const fs::path& folder, const std::optional<std::string>& current,
    std::string_view next, std::optional<std::uint64_t> now, const store::LockOptions& lock) {
  return update_record(
      home, folder,
      [&](store::OrderedJson& record) {
        // The bytes there now may be sealed only by the pending digest of an interrupted write.
        // Since that digest is overwritten below, it has to move to local_sha256 first. Without
        // `current` a recorded digest stays untouched, so a file that didn't match it is not
        // sealed by this call.
        if (current)
          store::json_put(record, "local_sha256", store::sha256_hex(*current));
        else if (!record.contains("local_sha256"))
          store::json_put(record, "local_sha256", nullptr);  // keeps its place for the seal
        store::json_put(record, "local_sha256_pending", store::sha256_hex(next));
      },
      now, lock);
}

bool seals_local_settings(const std::optional<FolderRecord>& record, std::string_view bytes) {
  // With no digest to compare, the bytes needn't be hashed.
  if (!record || (!record->local_sha256 && !record->local_sha256_pending)) return false;
  const std::string digest = store::sha256_hex(bytes);
  // An empty optional never equals a string, so a missing digest can't match.
  return record->local_sha256 == digest || record->local_sha256_pending == digest;
}

}  // namespace larkspur::workspaces
