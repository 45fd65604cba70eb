#pragma once
// Opening web and mail addresses outside the program, in the user's browser.

#include <expected>
#include <string>

#include "os/desktop.hpp"

namespace larkspur::os {

// When `browser` (the value of BROWSER) is set and not empty, its whole value names one program,
// found on PATH when it holds no "/", started directly (never through a shell) with the address
// as its one argument and /dev/null as its standard input, output and error; nothing waits for
// it, and it never lingers as a zombie. Otherwise the address goes to the desktop's default
// handler. Fails with the starter's error text.
std::expected<void, std::string> open_in_browser(const std::string& url, const Desktop& desktop,
                                                 const char* browser);

// The same with the running desktop and this process's BROWSER.
std::expected<void, std::string> open_in_browser(const std::string& url);

}  // namespace larkspur::os
