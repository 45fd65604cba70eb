#include "devhub/state.hpp"

namespace larkspur::devhub {

void DevHub::State::routes() {
  add_panel_routes(*this);
  add_skill_routes(*this);
  add_account_routes(*this);
  add_session_routes(*this);
  add_file_routes(*this);
  add_devhub_routes(*this);
  add_release_routes(*this);
  add_workspace_zip_routes(*this);
  add_kob_routes(*this);
  add_preview_routes(*this);

  auto& s = server;
  // Anything else is logged and answered 404.
  const auto unknown = logged(
      [](auto&, auto& res) { send_detail(res, 404, "the stand-in Hub has no such endpoint"); },
      false);
  s.Get(".*", unknown);
  s.Post(".*", unknown);
  s.Put(".*", unknown);
  s.Patch(".*", unknown);
  s.Delete(".*", unknown);
}

}  // namespace larkspur::devhub
