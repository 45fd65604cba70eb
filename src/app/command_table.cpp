/*
 * Looks up a command's JSON arguments and keeps the program's commands by name. The argument
 * readers share one lookup, so an absent key, a null value and arguments that are not an object
 * all end as the same missing-key error.
 */
#include "app/command_table.hpp"

#include <cstdio>
#include <cstdlib>

namespace larkspur::app {

const Json* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string Args::missing(std::string_view key) const {
  return "command " + command_ + " missing required key " + std::string(key);
}

std::string Args::invalid(std::string_view key, std::string_view why) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ +
         "`: " + std::string(why);
}

std::expected<ChannelPtr, std::string> Args::channel(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  // An empty resolver leaves the channel null, so the key is reported as invalid, not as missing.
  ChannelPtr ch = resolver_ ? resolver_(*v) : nullptr;
  if (!ch) return std::unexpected(invalid(key, "expected a channel"));
  return ch;
}

void CommandTable::add(std::string name, CommandKind kind, Handler handler) {
  // A repeated name ends the process, because emplace would keep the first handler and silently
  // drop the second.
  if (commands_.contains(name)) {
    std::fprintf(stderr, "larkspur: command %s registered twice\n", name.c_str());
    std::abort();
  }
  auto key = name;
  commands_.emplace(std::move(key), Command{std::move(name), kind, std::move(handler)});
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_)
    out.push_back(name);
  return out;
}

}  // namespace larkspur::app
