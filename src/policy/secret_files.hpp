#pragma once
// Files that hold credentials, and command lines that name them.

#include <string_view>

namespace larkspur::policy {

// True when one file or folder name (not a whole path) names a secret file: environment
// files, private keys, certificates, key stores, password files.
bool is_secret_file_name(std::string_view name);

// True when a word of the command line names a secret file or a credential folder.
bool command_touches_secret_paths(std::string_view command_line);

}  // namespace larkspur::policy
