#include <cstdio>
#include <exception>

#include "devhub/state.hpp"
#include "store/utf8.hpp"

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
  // A handler that throws fails its own request, with the reason and a log line, and nothing else.
  s.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr failure) {
        std::string why = "unknown error";
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          why = store::lossy_utf8(e.what());
        } catch (...) {
        }
        std::fprintf(stderr, "larkspur-devhub: %s %s failed: %s\n", req.method.c_str(),
                     req.path.c_str(), why.c_str());
        send_detail(res, 500, "the stand-in Hub failed: " + why);
      });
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
