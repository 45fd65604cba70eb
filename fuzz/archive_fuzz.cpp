// libFuzzer target of the archive entry checks. Each input is read three ways: as one entry's
// name, as a zip and as a tar, each through the same first pass an extraction makes. Whatever
// the bytes, every planned entry must be one that is safe to write below the destination: plain
// components, no clash between a file and a folder, within the limits. Found faults abort.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_set>

#include "archive/entry_checks.hpp"
#include "archive/entry_plans.hpp"
#include "archive/names.hpp"
#include "tools/tool_text.hpp"

namespace {

using namespace larkspur::archive;

[[noreturn]] void fault(const char* what, std::string_view detail) {
  std::fprintf(stderr, "archive fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void check_components(const std::vector<std::string>& parts, std::string_view from) {
  for (const auto& p : parts) {
    if (p.empty() || p == "." || p == "..") fault("a component that leaves the folder", from);
    if (p.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      fault("a separator or NUL inside a component", from);
  }
  if (larkspur::tools::char_count(join_components(parts)) > kMaxEntryPathChars)
    fault("a path over 500 characters", from);
}

void check_name(std::string_view name) {
  auto parts = check_entry_path(name);
  bool hostile = name.find('\\') != std::string_view::npos ||
                 name.find('\0') != std::string_view::npos || name.starts_with('/');
  if (parts && hostile) fault("a hostile name passed", name);
  if (parts) check_components(*parts, name);
}

const ExtractLimits kLimits{100, 50, 1 << 20, 256 << 10};

void check_plan(const ExtractionPlan& plan) {
  if (plan.plans.size() > kLimits.max_entries) fault("more plans than entries allowed", "");
  std::set<std::string> files;
  for (const auto& p : plan.plans) {
    std::string joined = join_components(p.components);
    if (p.components.empty()) fault("an entry without a name was planned", "");
    check_components(p.components, joined);
    if (is_skipped_entry(p.components)) fault("a skipped entry was planned", joined);
    if (!p.is_folder && !files.insert(joined).second) fault("two files of one name", joined);
  }
  auto top = find_top_folder(plan.plans);
  if (!top) return;
  // What the checks let through never puts a file where a folder must go.
  std::unordered_set<std::string> lower_files;
  for (const auto& p : plan.plans)
    if (!p.is_folder) lower_files.insert(unicode_lower(join_components(p.components)));
  for (const auto& p : plan.plans) {
    std::string prefix;
    std::size_t last = p.is_folder ? p.components.size() : p.components.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
      prefix += (i ? "/" : "") + p.components[i];
      if (lower_files.contains(unicode_lower(prefix))) fault("a file and a folder passed", prefix);
    }
    if (*top && p.components.front() != **top) fault("a plan outside the top folder", **top);
  }
}

// The tar reader takes a path: one file of this process, rewritten for every input.
struct TempTar {
  std::string path = "/tmp/larkspur-archive-fuzz-" + std::to_string(::getpid()) + ".tar";
  ~TempTar() { ::unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_name(bytes.substr(0, 600));

  int fd = ::memfd_create("zip", MFD_CLOEXEC);
  if (fd >= 0 && ::write(fd, data, size) == static_cast<ssize_t>(size)) {
    if (auto zip = ZipArchive::open(larkspur::os::UniqueFd(fd)))
      if (auto plan = plan_zip_entries(*zip, kLimits)) check_plan(*plan);
  } else if (fd >= 0) {
    ::close(fd);
  }

  static const TempTar temp;
  const std::string& path = temp.path;
  int tfd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (tfd < 0) return 0;
  bool written = ::write(tfd, data, size) == static_cast<ssize_t>(size);
  ::close(tfd);
  if (!written) return 0;
  bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  if (auto source = TarSource::open(path, gzip ? ArchiveKind::tar_gz : ArchiveKind::tar, kLimits))
    if (auto plan = plan_tar_entries(*source, kLimits)) check_plan(*plan);
  return 0;
}
