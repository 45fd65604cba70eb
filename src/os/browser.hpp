#pragma once
// Starting the user's browser on an address.

#include <expected>
#include <string>

#include "os/desktop.hpp"

namespace larkspur::os {

// When BROWSER is set, its whole value is the program (never split at spaces, found on PATH
// when it has no "/") and the URL its one argument; otherwise the desktop's default handler for
// the URL. The child's standard streams are /dev/null, it is never waited for by the caller, and
// it is reaped. Fails with the starter's error text.
std::expected<void, std::string> open_in_browser(const std::string& url,
                                                 const Desktop& desktop = system_desktop());

}  // namespace larkspur::os
