// Tries each credential-store operation once and writes one line per outcome to the file named
// by its first argument. With --private-bus it first starts a D-Bus daemon of its own that
// provides no services at all, as on a machine without a keyring, and talks to that.
// With "--lookup SERVICE ACCOUNT" (and no file) it prints that item's secret, "(none)" or the
// error, for the window tests to see what the program left in the keyring.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "os/credential_store.hpp"
#include "signin/hub_credentials.hpp"
#include "signin/hub_token.hpp"

namespace {

pid_t start_private_bus(const std::string& dir) {
  const std::string config = dir + "/bus.conf";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << dir
                        << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
  pid_t pid = fork();
  if (pid == 0) {
    execlp("dbus-daemon", "dbus-daemon", "--nofork", ("--config-file=" + config).c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 200 && access((dir + "/bus").c_str(), F_OK) != 0; ++i)
    usleep(10'000);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/bus").c_str(), 1);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--lookup") {
    auto found = larkspur::os::secret_service_store()->read(argv[2], argv[3]);
    if (!found) {
      std::printf("error: %s\n", found.error().c_str());
      return 1;
    }
    std::printf("%s\n", *found ? (*found)->c_str() : "(none)");
    return 0;
  }
  if (argc < 2) return 2;
  std::ofstream out(argv[1]);
  pid_t bus = -1;
  if (argc > 2 && std::string(argv[2]) == "--private-bus") {
    char dir[] = "/tmp/larkspur-bus-XXXXXX";
    if (!mkdtemp(dir)) return 3;
    bus = start_private_bus(dir);
  }
  auto store = larkspur::os::secret_service_store();
  auto line = [&](const char* what, const std::string& error) {
    out << what << " error: " << error << "\n";
  };
  if (auto r = store->read("larkspur-test", "probe"); r)
    out << "read ok\n";
  else
    line("read", r.error());
  if (auto r = store->write("larkspur-test", "probe", "probe", "secret"); r)
    out << "write ok\n";
  else
    line("write", r.error());
  if (auto r = store->remove("larkspur-test", "probe"); r)
    out << "remove ok\n";
  else
    line("remove", r.error());
  larkspur::signin::HubTokenCache cache(store);
  if (auto r = cache.lookup(); r)
    out << "lookup ok\n";
  else
    line("lookup", r.error());
  if (auto r = cache.store("t"); r)
    out << "store ok\n";
  else
    line("store", r.error());
  // Saving a Hub address and token together: with no keyring, nothing at all is written.
  char home[] = "/tmp/larkspur-probe-home-XXXXXX";
  if (!mkdtemp(home)) return 3;
  larkspur::signin::HubCredentials credentials(
      [&]() -> std::expected<std::filesystem::path, std::string> {
        return std::filesystem::path(home);
      },
      cache);
  if (auto r = credentials.save("https://hub.example", "t"); r)
    out << "save ok\n";
  else
    line("save", r.error());
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(home) / "settings.json", ec))
    out << "settings.json written\n";
  std::filesystem::remove_all(home, ec);
  if (bus > 0) {
    kill(bus, SIGTERM);
    waitpid(bus, nullptr, 0);
  }
  return 0;
}
