#pragma once
// Files that hold credentials, and command lines that name them.

#include <string_view>

namespace larkspur::policy {

// True when one file or folder name (not a whole path) names a secret file: environment
// files, private keys, certificates, key stores, password files.
bool is_secret_file_name(std::string_view name);

// True when a path ("/" between its parts) lies in one of the folders where tools keep
// credentials (.ssh, .aws, .kube, .docker, .gnupg, .config/gh, .config/larkspur) or is one.
bool is_in_credential_folder(std::string_view path);

// True when the file a path ("/" between its parts) names is secret: a secret file name, a
// .git-credentials file, or anything in a credential folder. The file tools read, search and
// write none of these.
bool is_secret_path(std::string_view path);

// True when a word of the command line names a secret file or a credential folder.
bool command_touches_secret_paths(std::string_view command_line);

}  // namespace larkspur::policy
