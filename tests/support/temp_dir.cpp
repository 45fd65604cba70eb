/*
 * Gives a test its own directory, removed along with the object, and reads and writes whole files
 * as raw bytes.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace larkspur::test {

TempDir::TempDir() {
  auto base = std::filesystem::temp_directory_path() / "larkspur-test-XXXXXX";
  std::string templ = base.string();
  // mkdtemp replaces the six X characters in place, so templ holds the real path only after this
  // call.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // An ordinary user can't remove entries from a folder without write permission; ec keeps the
  // destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace larkspur::test
