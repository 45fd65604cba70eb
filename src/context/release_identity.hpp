#pragma once
// The two values that make one release of the program: its version and the key its updates must
// be signed with. They are build settings (LARKSPUR_VERSION, LARKSPUR_UPDATER_PUBKEY) and live in
// a file of their own, so a build can link the program with other values (the update tests make
// an older and a newer program this way).

#include <string_view>

namespace larkspur::context {

// Three numbers separated by ".".
std::string_view release_version();
// Base64 of the 32-byte Ed25519 public key; empty when the build has none.
std::string_view release_updater_pubkey();

}  // namespace larkspur::context
