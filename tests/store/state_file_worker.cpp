// A separate process for the state-file tests:
//   state_file_worker increment <target> <count>   count successful locked increments of "n"
//   state_file_worker rewrite <target>             rewrite the file until killed
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "store/state_file.hpp"

using namespace larkspur::store;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  std::filesystem::path target = argv[2];
  if (mode == "increment" && argc == 4) {
    int want = std::atoi(argv[3]);
    int done = 0, busy = 0;
    std::string me = std::to_string(::getpid());
    while (done < want) {
      auto r =
          edit_state_file(target, true, [&](OrderedJson& doc) -> std::expected<void, std::string> {
            auto n = doc.contains("n") ? doc["n"].get<std::uint64_t>() : 0;
            json_put(doc, "n", n + 1);
            auto& by = json_child_object(doc, "by");
            json_put(by, me, by.contains(me) ? by[me].get<std::uint64_t>() + 1 : 1);
            return {};
          });
      if (r) {
        ++done;
      } else if (r.error().ends_with("is being changed by another Larkspur: try again")) {
        ++busy;  // the lock stayed held for the whole wait: try again, as a user would
      } else {
        std::fprintf(stderr, "edit failed: %s\n", r.error().c_str());
        return 1;
      }
    }
    std::printf("%d %d\n", done, busy);
    return 0;
  }
  if (mode == "rewrite") {
    std::string pad(64 * 1024, 'x');
    for (std::uint64_t n = 1;; ++n) {
      OrderedJson doc;
      doc["n"] = n;
      doc["pad"] = pad;
      doc["end"] = n;
      if (auto r = write_state_file(target, json_pretty_text(doc) + "\n"); !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
      }
      if (n == 1) std::printf("ready\n"), std::fflush(stdout);
    }
  }
  return 2;
}
