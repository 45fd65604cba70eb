#include "app/commands.hpp"
#include "app/services.hpp"
#include "store/signin_commands.hpp"

namespace larkspur::app {

void register_all_commands(CommandTable& table, AppServices& services) {
  register_commands(table);
  store::SigninDeps signin;
  signin.show_main_window = [&desktop = services.desktop] {
    desktop.post([&desktop] { desktop.present("main"); });
  };
  store::register_signin_commands(table, std::move(signin));
}

}  // namespace larkspur::app
