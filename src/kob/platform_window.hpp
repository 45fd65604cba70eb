#pragma once
// The platform window and its pop-ups over GTK 3 and WebKitGTK 4.1, in a web context of their
// own: no bridge to the program, none of the program's schemes, no file access, no developer
// tools. Main thread only.

#include <filesystem>
#include <memory>
#include <optional>

#include "kob/platform_shell.hpp"

namespace larkspur::kob {

struct PlatformWindowOptions {
  // Where the window's website data lives (its own, apart from the main window's); in memory only
  // when there is none.
  std::optional<std::filesystem::path> data_dir;
  // Test builds only: a certificate authority whose server certificates the window accepts.
  std::string test_ca_pem;
};

// Nothing is made before the first window is asked for.
std::unique_ptr<PlatformShell> gtk_platform_shell(PlatformEvents& events,
                                                  PlatformWindowOptions options);

}  // namespace larkspur::kob
