// A separate running copy of the registry logic for the tests of several processes:
//   workspace_worker <root> <index> <rounds> <home 0|1>
// Each round opens the worker's own folder and the shared one, allows a rule in each, flips the
// check switch, and opens then forgets a folder of its own. Prints "<done> <busy>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "workspaces/places_fixture.hpp"
#include "workspaces/workspace_registry.hpp"

using namespace larkspur;

namespace {

int busy = 0;

// Repeats a step while another copy held a lock for the whole wait, as a user would.
template <class Step>
bool retry(Step step) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto r = step();
    if (r) return true;
    if (!r.error().ends_with("is being changed by another Larkspur: try again")) {
      std::fprintf(stderr, "worker: %s\n", r.error().c_str());
      return false;
    }
    ++busy;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::filesystem::path root = argv[1];
  const std::string me = argv[2];
  const int rounds = std::atoi(argv[3]);
  const auto places = test::places_in(root, std::string(argv[4]) == "1");
  const auto rules = test::fake_rules();
  const std::string own = (root / ("proj" + me)).string();
  const std::string shared = (root / "shared").string();
  int done = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string own_id, shared_id, spare_id;
    const std::string spare = (root / ("spare" + me + "-" + std::to_string(round % 3))).string();
    bool ok =
        retry([&] {
          auto r = workspaces::open_workspace(places, own);
          if (r) own_id = r->id;
          return r.has_value() ? std::expected<void, std::string>() : std::unexpected(r.error());
        }) &&
        retry([&] {
          auto r = workspaces::open_workspace(places, shared);
          if (r) shared_id = r->id;
          return r.has_value() ? std::expected<void, std::string>() : std::unexpected(r.error());
        }) &&
        retry([&] {
          auto r = workspaces::edit_workspace_settings(
              places, own_id, workspaces::AddRule{"cmd.run: w" + me + "-r" + std::to_string(round)},
              rules);
          return r ? std::expected<void, std::string>() : std::unexpected(r.error());
        }) &&
        retry([&] {
          auto r = workspaces::edit_workspace_settings(
              places, shared_id,
              workspaces::AddRule{"cmd.run: shared-w" + me + "-r" + std::to_string(round)}, rules);
          return r ? std::expected<void, std::string>() : std::unexpected(r.error());
        }) &&
        retry([&] {
          auto r = workspaces::edit_workspace_settings(places, own_id,
                                                       workspaces::SetCheck{round % 2 == 0}, rules);
          return r ? std::expected<void, std::string>() : std::unexpected(r.error());
        }) &&
        retry([&] {
          auto r = workspaces::open_workspace(places, spare);
          if (r) spare_id = r->id;
          return r.has_value() ? std::expected<void, std::string>() : std::unexpected(r.error());
        }) &&
        retry([&] { return workspaces::forget_workspace(places, spare_id); });
    if (!ok) return 1;
    ++done;
  }
  std::printf("%d %d\n", done, busy);
  return 0;
}
