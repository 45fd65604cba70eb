#pragma once
// The commands of the application core itself.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "ipc/command_table.hpp"

namespace larkspur::app {

// Hands an address to the user's browser; fails with the opener's error text.
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

// Whether open_url hands `url` on: it begins with exactly "https://", "http://" or "mailto:".
bool is_openable_url(std::string_view url);

// launch_mark, and open_url, which hands what is_openable_url accepts to `open_url` and refuses
// anything else with "refusing to open {url}"; an opener's failure reads "open: {error}".
void register_commands(ipc::CommandTable& table, UrlOpener open_url);

}  // namespace larkspur::app
