/*
 * Screens a path before passing it to the desktop's opener. A regular file is refused by its
 * extension or its mode bits; what passes is made absolute and turned into a file: URI, since the
 * handler doesn't share this process's working directory.
 */
#include "os/open_local.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <sys/stat.h>

namespace larkspur::os {
namespace {

constexpr std::string_view kProgramExtensions[] = {
    "exe", "com", "bat", "cmd", "vbs", "vbe", "js", "jse", "wsf", "wsh", "msc", "msi", "msp", "scr",
    "pif", "lnk", "hta", "cpl", "reg", "ps1", "psm1", "jar", "appx", "msix", "application", "url",
    "scf", "inf", "sys", "dll",
    // Linux programs and scripts: a desktop entry or script opened by its handler would run.
    "desktop", "sh", "bash", "zsh", "fish", "run", "bin", "appimage", "deb", "rpm", "py", "pl",
    "rb"};

}  // namespace

bool is_program_file(const fs::path& path) {
  std::string name = path.filename().native();
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".sh" has none, while "Setup.EXE" is
  // compared as "exe".
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(std::begin(kProgramExtensions), std::end(kProgramExtensions), ext) !=
         std::end(kProgramExtensions);
}

std::expected<void, std::string> open_local_path(const fs::path& path, const Desktop& desktop) {
  struct stat st {};
  // The regular-file test matters because folders normally carry execute bits. When stat fails,
  // the path still goes on, and the opener's error is reported.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (is_program_file(path) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0))
    return std::unexpected(path.string() +
                           ": a program, not a file to view; Larkspur doesn't run it");
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  if (auto r = desktop.open_uri(file_uri(absolute)); !r)
    return std::unexpected("nothing on this computer opens " + path.string() + ": " + r.error());
  return {};
}

}  // namespace larkspur::os
