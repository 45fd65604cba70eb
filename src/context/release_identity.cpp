/*
 * Returns two build settings as views of string literals, each with its own default when the build
 * sets none.
 */
#include "context/release_identity.hpp"

#ifndef LARKSPUR_VERSION
#define LARKSPUR_VERSION "0.3.24"
#endif
#ifndef LARKSPUR_UPDATER_PUBKEY
#define LARKSPUR_UPDATER_PUBKEY ""
#endif

namespace larkspur::context {

std::string_view release_version() {
  return LARKSPUR_VERSION;
}

std::string_view release_updater_pubkey() {
  return LARKSPUR_UPDATER_PUBKEY;
}

}  // namespace larkspur::context
