/*
 * Reads a call's arguments and keeps the commands by exact name. Both find methods return pointers
 * into what their object holds, null when the name is absent; a std::map does not move its
 * entries, so a Command pointer stays valid while others are added.
 */
#include "ipc/command_table.hpp"

#include <cstdio>
#include <cstdlib>

namespace larkspur::ipc {

const Json* Args::find(std::string_view key) const {
  // Arguments that are not an object, such as null, count as having no keys.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end()) return nullptr;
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
  // Without a resolver, any value gets the same "expected a channel" answer.
  ChannelPtr ch = resolver_ ? resolver_(*v) : nullptr;
  if (!ch) return std::unexpected(invalid(key, "expected a channel"));
  return ch;
}

namespace {
void refuse_duplicate(const std::map<std::string, Command, std::less<>>& commands,
                      const std::string& name) {
  // Checked up front because emplace would silently keep the first command and drop the second.
  if (commands.contains(name)) {
    std::fprintf(stderr, "larkspur: command %s registered twice\n", name.c_str());
    std::abort();
  }
}
}  // namespace

void CommandTable::add(std::string name, CommandKind kind, Handler handler) {
  refuse_duplicate(commands_, name);
  // The key needs its own copy, as `name` is moved into the Command within the same call.
  auto key = name;
  commands_.emplace(std::move(key), Command{std::move(name), kind, std::move(handler), {}});
}

void CommandTable::add_main_thread(std::string name, DeferredHandler handler) {
  refuse_duplicate(commands_, name);
  auto key = name;
  commands_.emplace(std::move(key),
                    Command{std::move(name), CommandKind::main_thread, {}, std::move(handler)});
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  // The map's order makes the list sorted by name.
  for (const auto& [name, _] : commands_)
    out.push_back(name);
  return out;
}

}  // namespace larkspur::ipc
