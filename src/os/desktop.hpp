#pragma once
// Handing files, folders and links to the desktop: the default handler, and the file manager
// showing a file selected. Callers above os/ see this struct, so tests stand in for the desktop.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace larkspur::os {

namespace fs = std::filesystem;

struct Desktop {
  // Opens a URI (file:, http:, https:, mailto:) with its default handler. Fails with the
  // desktop's error text.
  std::function<std::expected<void, std::string>(const std::string& uri)> open_uri;
  // Shows the file selected in a file-manager window. Fails with the error text.
  std::function<std::expected<void, std::string>(const fs::path& file)> reveal;
};

// The file: URI of an absolute path, each byte outside the unreserved set percent-encoded.
std::string file_uri(const fs::path& path);

// The running desktop through GIO: the handler is started directly (never through a shell) with
// the URI as its one argument and /dev/null as its standard input, output and error, and the
// child is reaped. Reveal asks org.freedesktop.FileManager1.ShowItems on the session bus and,
// when that fails, opens the file's folder instead.
Desktop system_desktop();

}  // namespace larkspur::os
