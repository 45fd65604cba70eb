#include "app/commands.hpp"
#include "app/services.hpp"

namespace larkspur::app {

void register_all_commands(CommandTable& table, AppServices& services) {
  (void)services;
  register_commands(table);
}

}  // namespace larkspur::app
