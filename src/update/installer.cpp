/*
 * Fetches a release package, checks it, unpacks it under `versions` and moves the `current` link
 * to it, then starts the new program and waits for its word. install_package runs unpack_package
 * and then switch_current, which swaps the link through restore_current; it checks no signature
 * itself, so the package must have come through download_package first. The link target it returns
 * is what restore_current needs for a rollback. start_and_wait and signal_started are the two ends
 * of one pipe, held by the starting and the started process. Failures come back as text for the
 * user.
 */
#include "update/installer.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include "hub/transport.hpp"
#include "os/fd.hpp"
#include "os/process_info.hpp"
#include "store/digest.hpp"

extern char** environ;

namespace larkspur::update {

namespace {

using Clock = std::chrono::steady_clock;

// 4 GiB, counted over the unpacked bytes of all files together, so a small compressed package
// can't fill the disk.
constexpr std::uint64_t kMaxUnpackedBytes = 4ull << 30;
constexpr std::size_t kMaxEntries = 100000;

// Takes the error number as an argument because a cleanup call made before the text is built could
// change errno.
std::string path_error(const fs::path& path, int err) {
  return fmt::format("{}: {}", path.string(), os::errno_text(err));
}

// A name no other writer uses: this process, the clock and a counter.
std::string unique_suffix() {
  // Shared by all threads of the process: two calls that read the same clock value still get
  // different names.
  static std::atomic<unsigned> seq{0};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return fmt::format("{}-{}-{}", ::getpid(), ns, seq.fetch_add(1));
}

// Errors are dropped on purpose: callers use this for leftovers, often while already returning a
// more useful error.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// A rename is a change to the folder, so syncing the files alone does not make it last through a
// power cut. This is best effort: a folder that can't be opened or synced is not reported.
void sync_folder(const fs::path& folder) {
  os::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// An entry name as a relative path of plain components, or nullopt when it would leave the
// folder or is not a plain name. "./" prefixes and a final "/" are dropped; "" is the top.
std::optional<std::string> entry_path(const char* raw) {
  if (!raw) return std::nullopt;
  std::string_view name(raw);
  while (name.starts_with("./"))
    name.remove_prefix(2);
  while (name.ends_with('/'))
    name.remove_suffix(1);
  if (name == ".") name = {};
  if (name.starts_with('/') || name.find('\\') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  // Checks one component per pass. For "bin/larkspur" the first pass takes "bin" and moves start
  // to 4, the second takes "larkspur", finds no further slash and stops. An empty name skips the
  // loop and stands for the top folder.
  while (start <= name.size() && !name.empty()) {
    const auto end = name.find('/', start);
    const auto part = name.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(name);
}

// Reads the archive as a stream, one header and then its data, and stops at the first thing it
// doesn't accept. It leaves partial output behind on failure; unpack_package removes that.
std::expected<void, std::string> unpack_into(archive* a, const fs::path& destination) {
  std::uint64_t total = 0;
  std::size_t entries = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings from libarchive count as failures too, since only ARCHIVE_OK goes on.
    if (r != ARCHIVE_OK)
      return std::unexpected(fmt::format("the package can't be read: {}", archive_error_string(a)));
    // Folders count as well as files, which bounds the work for a package of very many empty
    // entries.
    if (++entries > kMaxEntries)
      return std::unexpected(fmt::format("the package holds more than {} entries", kMaxEntries));
    const char* raw = archive_entry_pathname(entry);
    auto name = entry_path(raw);
    if (!name)
      return std::unexpected(
          fmt::format("the package holds the name {:?}, outside its folder", raw ? raw : ""));
    const auto type = archive_entry_filetype(entry);
    // With a link in the tree, a later entry whose name looks plain could be written through it to
    // a place outside the destination.
    if (archive_entry_hardlink(entry) || type == AE_IFLNK)
      return std::unexpected(fmt::format("the package holds a link: {}", *name));
    const fs::path target = destination / *name;
    std::error_code ec;
    if (type == AE_IFDIR) {
      // The top folder was made by unpack_package, so an entry such as "./" needs nothing done.
      if (!name->empty()) fs::create_directories(target, ec);
      if (ec) return std::unexpected(fmt::format("{}: {}", target.string(), ec.message()));
      continue;
    }
    if (type != AE_IFREG || name->empty())
      return std::unexpected(
          fmt::format("the package holds {}, which is neither a file nor a folder", *name));
    // A tar may list a file without listing its folder first, or list the folder later;
    // create_directories accepts both.
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      return std::unexpected(fmt::format("{}: {}", target.parent_path().string(), ec.message()));
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first. The file
    // stays private to the owner until its final mode is set below.
    os::UniqueFd out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return std::unexpected(path_error(target, errno));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t written = 0;
    for (;;) {
      const int d = archive_read_data_block(a, &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK)
        return std::unexpected(
            fmt::format("the package can't be read: {}", archive_error_string(a)));
      // Sparse entries come with gaps; a package is written without them.
      if (offset < 0 || static_cast<std::uint64_t>(offset) != written)
        return std::unexpected(fmt::format("the package holds a sparse file: {}", *name));
      // Counted before the write and from the bytes really unpacked, not from a size the entry's
      // header claims, so the limit holds before the disk is touched.
      total += size;
      if (total > kMaxUnpackedBytes)
        return std::unexpected(
            fmt::format("the package unpacks to more than {} bytes", kMaxUnpackedBytes));
      if (int err = os::write_all(out.get(), block, size))
        return std::unexpected(path_error(target, err));
      written += size;
    }
    // Exactly the package's permission bits, without set-id bits and never writable by others.
    const auto mode = static_cast<mode_t>(archive_entry_perm(entry)) & 0755;
    // The owner can read and write each file whatever the package says: 0444 ends as 0644, and
    // 04777 ends as 0755. fchmod is used because the mode given to open is cut by the umask, and
    // this one is not.
    if (::fchmod(out.get(), mode | S_IRUSR | S_IWUSR) != 0)
      return std::unexpected(path_error(target, errno));
    // The data must be on disk before install_package renames the tree into place; otherwise a
    // crash could leave a finished-looking version with empty files.
    if (::fsync(out.get()) != 0) return std::unexpected(path_error(target, errno));
  }
  struct stat st {};
  // lstat does not follow links, so the program itself must be a regular file that its owner may
  // execute. This catches a wrong package before the switch.
  const fs::path program = destination / kProgramPath;
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return std::unexpected(fmt::format("the package holds no program {}", kProgramPath));
  return {};
}

}  // namespace

// Resolves links first, so starting through `current/bin/larkspur` gives the same answer as the
// real path. With /opt/l/versions/0.3.25/bin/larkspur the three parent steps give bin, 0.3.25 and
// versions, and the root is /opt/l. The version folder's own name is not checked.
std::expected<InstallLayout, std::string> layout_of(const fs::path& executable) {
  const auto refused = std::unexpected(
      std::string("this copy of Larkspur was not installed from a release package"));
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(executable, ec);
  if (ec) return refused;
  const fs::path bin = real.parent_path();
  const fs::path tree = bin.parent_path();
  const fs::path versions = tree.parent_path();
  if (real.filename() != "larkspur" || bin.filename() != "bin" || versions.filename() != "versions")
    return refused;
  InstallLayout layout{versions.parent_path()};
  // A tree of the right shape without the link is refused as well, since switching versions means
  // replacing that link.
  if (!fs::is_symlink(layout.current_link(), ec)) return refused;
  return layout;
}

// Hashes the bytes as they are written, so the file is not read a second time. The order of the
// checks after the transfer decides which message the user sees when several things went wrong.
std::expected<fs::path, std::string> download_package(
    const hub::HubClient& client, const Manifest& manifest, std::string_view public_key,
    const fs::path& folder, const ProgressSink& progress, DownloadLimits limits) {
  const fs::path file = folder / fmt::format(".download-{}.tar.gz", unique_suffix());
  os::UniqueFd out(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(path_error(folder, errno));
  // Each failure after the file exists has to leave through here: it closes the descriptor and
  // removes the partial file before handing back the text.
  auto fail = [&](std::string text) -> std::expected<fs::path, std::string> {
    out.reset();
    remove_quietly(file);
    return std::unexpected(std::move(text));
  };

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> sha(EVP_MD_CTX_new());
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1)
    return fail("SHA-256 is not available");
  std::uint64_t received = 0;
  bool too_big = false;
  int write_error = 0;
  // Starts at the request, not at the first byte, so a server that never answers also runs into
  // the stall limit.
  auto last_data = Clock::now();
  auto last_report = Clock::time_point{};

  hub::TransportRequest request;
  request.method = hub::HubMethod::Get;
  request.url = manifest.url;
  request.stream = true;
  hub::TransportHooks hooks;
  hooks.on_body = [&](std::string_view chunk) {
    last_data = Clock::now();
    // received never exceeds manifest.size, so the unsigned subtraction can't wrap. With a size of
    // 100 and 80 received, a chunk of 30 is more than the 20 left and is refused before any of it
    // is written.
    if (chunk.size() > manifest.size - received) {
      too_big = true;
      return false;
    }
    // An assignment, not a comparison: a nonzero error number is kept for the message and stops
    // the transfer.
    if ((write_error = os::write_all(out.get(), chunk.data(), chunk.size()))) return false;
    EVP_DigestUpdate(sha.get(), chunk.data(), chunk.size());
    received += chunk.size();
    // Reports are at least 100 ms apart, except that the last byte is reported whatever the time,
    // so a progress display can reach its total.
    if (progress &&
        (received == manifest.size || last_data - last_report >= std::chrono::milliseconds(100))) {
      last_report = last_data;
      progress(received, manifest.size);
    }
    return true;
  };
  // Either stops the exchange with nullopt or gives 500 ms as its answer. The limit is measured
  // from the last chunk, so a slow download that keeps moving is not cut off.
  hooks.check = [&]() -> std::optional<std::chrono::milliseconds> {
    if (Clock::now() - last_data > limits.stall) return std::nullopt;
    return std::chrono::milliseconds(500);
  };
  auto result = hub::perform_hub_exchange(client, request, hooks);
  if (!result) return fail("the download failed: " + store::client_error_display(result.error()));
  // A bad status is reported ahead of a write or size failure, because it says more about the
  // cause.
  if (auto error = hub::check_hub_status(result->status, result->final_url, result->body))
    return fail("the download failed: " + store::client_error_display(*error));
  // These two come before the look at how the transfer ended: on_body stopped it itself, and the
  // user should read the real reason and not "stalled".
  if (write_error) return fail(path_error(file, write_error));
  if (too_big) return fail(fmt::format("the download is bigger than its {} bytes", manifest.size));
  if (result->end == hub::TransportEnd::aborted) return fail("the download stalled");
  // A transfer can end normally and still be short, so the byte count is compared too.
  if (result->end == hub::TransportEnd::failed || received != manifest.size)
    return fail(fmt::format("the download was cut at {} of {} bytes", received, manifest.size));
  if (::fsync(out.get()) != 0) return fail(path_error(file, errno));

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &digest_len);
  std::string hex;
  store::append_lower_hex(hex, std::span<const unsigned char>(digest, digest_len));
  // Both sides are lower-case hex, which parse_manifest made sure of for the manifest, so a plain
  // comparison is enough.
  if (hex != manifest.sha256) return fail("the package does not match its manifest");
  // The statement is built from the bytes counted and hashed here together with this build's
  // target and arch. A package signed for another version, system or size gives a different text,
  // and the signature fails.
  if (!verify_signature(public_key, package_statement(manifest.version, received, hex),
                        manifest.signature))
    return fail("the package's signature does not verify");
  return file;
}

std::expected<void, std::string> unpack_package(const fs::path& package,
                                                const fs::path& destination) {
  // mkdir fails if the folder exists, and this return comes before the cleanup below, so a folder
  // that was there already is never deleted.
  if (::mkdir(destination.c_str(), 0755) != 0)
    return std::unexpected(path_error(destination, errno));
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  // Only gzip and tar are switched on; libarchive then refuses any other format when the package
  // is opened or read.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  // Called on the spot, so that a failed open and a failed unpack both reach the one cleanup
  // below.
  auto done = [&]() -> std::expected<void, std::string> {
    if (archive_read_open_filename(a.get(), package.c_str(), 64 * 1024) != ARCHIVE_OK)
      return std::unexpected(
          fmt::format("the package can't be read: {}", archive_error_string(a.get())));
    return unpack_into(a.get(), destination);
  }();
  if (!done) remove_quietly(destination);
  return done;
}

// Reads the old target before replacing the link, as it can't be learnt afterwards. If the link
// can't be read, nothing is changed.
std::expected<fs::path, std::string> switch_current(const InstallLayout& layout,
                                                    const std::string& name) {
  std::error_code ec;
  const fs::path previous = fs::read_symlink(layout.current_link(), ec);
  if (ec)
    return std::unexpected(fmt::format("{}: {}", layout.current_link().string(), ec.message()));
  // The target is relative, for example "versions/0.3.25", and is resolved from the folder the
  // link lies in.
  if (auto r = restore_current(layout, fs::path("versions") / name); !r)
    return std::unexpected(r.error());
  return previous;
}

std::expected<void, std::string> restore_current(const InstallLayout& layout,
                                                 const fs::path& target) {
  // symlink can't replace an existing name but rename can, in one step. The new link is therefore
  // made under a temporary name in the same folder, and `current` exists at each moment.
  const fs::path link = layout.root / fmt::format(".current-{}", unique_suffix());
  if (::symlink(target.c_str(), link.c_str()) != 0) return std::unexpected(path_error(link, errno));
  if (::rename(link.c_str(), layout.current_link().c_str()) != 0) {
    // Saved first, because unlink may change errno.
    const int err = errno;
    ::unlink(link.c_str());
    return std::unexpected(path_error(layout.current_link(), err));
  }
  sync_folder(layout.root);
  return {};
}

std::expected<fs::path, std::string> install_package(const InstallLayout& layout,
                                                     const fs::path& package,
                                                     const std::string& version) {
  // Staging lies inside `versions` so that the later rename stays on one file system and moves the
  // whole tree at once.
  const fs::path staging = layout.versions() / fmt::format(".staging-{}", unique_suffix());
  if (auto r = unpack_package(package, staging); !r) return std::unexpected(r.error());
  const fs::path final_tree = layout.versions() / version;
  std::error_code ec;
  // symlink_status looks at the name itself, so a dangling link there counts as present too.
  if (fs::exists(fs::symlink_status(final_tree, ec))) {
    // Left by an install whose program never started; the link was put back past it.
    const fs::path aside = layout.versions() / fmt::format(".old-{}", unique_suffix());
    if (::rename(final_tree.c_str(), aside.c_str()) != 0) {
      const int err = errno;
      remove_quietly(staging);
      return std::unexpected(path_error(final_tree, err));
    }
    remove_quietly(aside);
  }
  // Until this rename the version's name holds no half-unpacked tree: it appears complete or not
  // at all.
  if (::rename(staging.c_str(), final_tree.c_str()) != 0) {
    const int err = errno;
    remove_quietly(staging);
    return std::unexpected(path_error(final_tree, err));
  }
  // Done before the switch, so that after a crash the link should not name a folder entry that
  // never reached the disk.
  sync_folder(layout.versions());
  auto previous = switch_current(layout, version);
  // A failed switch leaves the link as it was, so the new tree is not in use and can go.
  if (!previous) remove_quietly(final_tree);
  return previous;
}

namespace {

// The processes of the session `leader` leads, and every descendant of those, as /proc shows
// them now: what a launcher started, helpers in process groups of their own, and what moved to
// a session of its own. Ended ones (zombies) are left out.
std::vector<pid_t> session_processes(pid_t leader) {
  struct Entry {
    pid_t pid;
    os::ProcessStat stat;
  };
  std::vector<Entry> all;
  for (pid_t pid : os::process_ids())
    if (auto st = os::read_process_stat(pid); st && st->state != 'Z' && st->state != 'X')
      all.push_back({pid, *st});
  std::vector<pid_t> out;
  auto taken = [&](pid_t p) { return std::find(out.begin(), out.end(), p) != out.end(); };
  for (const auto& e : all)
    if (e.pid == leader || e.stat.session == leader) out.push_back(e.pid);
  // Repeats until a pass adds nothing, because a child may stand before its parent in the list. If
  // 110 is a child of 120 but listed first, one pass takes 120 and the next takes 110.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& e : all)
      if (!taken(e.pid) && taken(e.stat.parent)) {
        out.push_back(e.pid);
        grew = true;
      }
  }
  // end_session kills everything returned, so the calling process must never be in the list.
  std::erase(out, ::getpid());
  return out;
}

// Ends the new program and all it started. Killing its pid alone left a launcher's program or
// a helper running as a child of init, from a version the rollback has just removed. Rounds go
// on while processes remain (one may have forked meanwhile), for at most `wait`.
void end_session(pid_t leader, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    // Looked up afresh each round. The leader is waited for only after the loop; until then an
    // ended leader keeps its pid as a zombie, so the number doesn't pass to a stranger.
    const auto left = session_processes(leader);
    for (pid_t pid : left)
      ::kill(pid, SIGKILL);
    // Tested after the kills, so at least one round is made even when `wait` is zero.
    if (left.empty() || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::waitpid(leader, nullptr, 0);
}

}  // namespace

// Three outcomes show on the pipe: "ready" arrives, the pipe closes because the program ended or
// could not be executed, or nothing comes in time. The last two end in end_session.
std::expected<void, std::string> start_and_wait(const fs::path& program,
                                                const std::vector<std::string>& args,
                                                std::chrono::milliseconds wait) {
  int fds[2];
  // Both ends close on exec by default, so a program started by another thread meanwhile doesn't
  // keep the pipe open. The child clears the flag on its write end alone.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(path_error("pipe", errno));
  os::UniqueFd read_end(fds[0]), write_end(fds[1]);

  // Everything the child needs is made before fork: after it, only exec-safe calls.
  std::vector<std::string> env_texts;
  for (char** e = environ; *e; ++e) {
    // A value inherited from this program's own start is dropped, so the child finds exactly one
    // entry, with the new number.
    if (std::string_view(*e).starts_with(std::string(kReadyFdVariable) + "=")) continue;
    env_texts.emplace_back(*e);
  }
  env_texts.push_back(fmt::format("{}={}", kReadyFdVariable, write_end.get()));
  // Pointers are taken only once env_texts is complete: a growing vector may move its strings and
  // leave earlier pointers dangling. The arguments below follow the same order.
  std::vector<char*> envp;
  for (auto& e : env_texts)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_texts{program.string()};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : arg_texts)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const int ready_fd = write_end.get();

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(path_error(program, errno));
  if (pid == 0) {
    // Its own session: nothing that ends this process or its group ends the new program.
    ::setsid();
    ::fcntl(ready_fd, F_SETFD, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent must give up its own write end, or the read end would never see the pipe close and
  // a program that ended early would look like one that is merely slow.
  write_end.reset();

  pollfd p{read_end.get(), POLLIN, 0};
  const int n = os::retry_eintr([&] { return ::poll(&p, 1, static_cast<int>(wait.count())); });
  char buf[16] = {};
  // A closed pipe also wakes poll, and the read then returns 0, which is not "ready" and so counts
  // as a failed start.
  const ssize_t got =
      n > 0 ? os::retry_eintr([&] { return ::read(read_end.get(), buf, sizeof buf); }) : -1;
  if (got > 0 && std::string_view(buf, static_cast<std::size_t>(got)).starts_with("ready"))
    return {};
  end_session(pid, std::chrono::seconds(2));
  return std::unexpected(n == 0 ? std::string("the new version did not start in time")
                                : std::string("the new version ended as it started"));
}

// Removes the variable before checking it, so later calls find nothing and programs started from
// here don't inherit it.
void signal_started() {
  const char* text = std::getenv(kReadyFdVariable);
  if (!text) return;
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  ::unsetenv(kReadyFdVariable);
  struct stat st {};
  // The number comes from the environment, so it is proved first: "7x" leaves text over, 0 to 2
  // are the standard streams, and anything but a pipe is some other file of this process.
  if (!end || *end != '\0' || fd < 3 || ::fstat(static_cast<int>(fd), &st) != 0 ||
      !S_ISFIFO(st.st_mode))
    return;
  static constexpr char kReady[] = "ready\n";
  // sizeof counts the closing null, so 7 - 1 = 6 bytes are sent; start_and_wait looks for the
  // "ready" at their start.
  os::write_all(static_cast<int>(fd), kReady, sizeof kReady - 1);
  ::close(static_cast<int>(fd));
}

}  // namespace larkspur::update
