#include "policy/secret_files.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace larkspur::policy {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_word_separator(char c) {
  static constexpr std::string_view kSeparators = ";&|<>()'\"=`,:";
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
         kSeparators.find(c) != std::string_view::npos;
}

std::vector<std::string_view> split_if(std::string_view s, bool (*is_sep)(char)) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || is_sep(s[i])) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool word_touches_secrets(std::string_view word) {
  if (word.find(".config/gh") != std::string_view::npos ||
      word.find(".config/larkspur") != std::string_view::npos)
    return true;
  auto segments = split_if(word, [](char c) { return c == '/' || c == '\\'; });
  static constexpr std::array<std::string_view, 5> kCredentialFolders = {".ssh", ".aws", ".kube",
                                                                         ".docker", ".gnupg"};
  for (auto seg : segments)
    if (std::find(kCredentialFolders.begin(), kCredentialFolders.end(), seg) !=
        kCredentialFolders.end())
      return true;
  std::string_view last = segments.back();
  return is_secret_file_name(last) || ascii_lower(last) == ".git-credentials";
}

}  // namespace

bool is_secret_file_name(std::string_view raw) {
  std::string name = ascii_lower(raw);
  if (name == ".env") return true;
  if (name.size() >= 5 && name.ends_with(".env")) return true;
  if (name.starts_with(".env.")) {
    return !(name == ".env.dist" || name == ".env.sample" || name == ".env.example" ||
             name == ".env.template");
  }
  if (auto dot = name.rfind('.'); dot != std::string::npos) {
    std::string_view ext = std::string_view(name).substr(dot + 1);
    for (std::string_view e : {"pem", "key", "p12", "pfx", "jks", "p8", "keystore"})
      if (ext == e) return true;
  }
  if ((name.size() >= 6 && (name.starts_with("id_rsa") || name.starts_with("id_dsa"))) ||
      (name.size() >= 8 && name.starts_with("id_ecdsa")) ||
      (name.size() >= 10 && name.starts_with("id_ed25519")))
    return true;
  return name == ".htpasswd" || name == ".pypirc" || name == ".npmrc" || name == ".netrc";
}

bool command_touches_secret_paths(std::string_view command_line) {
  for (auto word : split_if(command_line, is_word_separator))
    if (!word.empty() && word_touches_secrets(word)) return true;
  return false;
}

}  // namespace larkspur::policy
