#pragma once
// The platform window's log, kob-window.log in the log folder: one line per event, "{unix
// seconds} {text}". Lines are only appended; nothing rotates the file. Writing never fails as far
// as callers can tell. Any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace larkspur::kob {

// Appends one line to kob-window.log in the log folder (log_dir); no folder, no line.
void append_window_log(std::string_view text);

// The same into kob-window.log in `folder` (created with its parents when missing).
void append_window_log_in(const std::optional<std::filesystem::path>& folder,
                          std::string_view text);

}  // namespace larkspur::kob
