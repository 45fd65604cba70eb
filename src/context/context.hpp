#pragma once
// The application context: the one read-only record the shell is built with.

#include "context/acl.hpp"
#include "context/assets.hpp"
#include "context/config.hpp"

namespace larkspur::context {

struct Context {
  const AppConfig* config;
  const Acl* acl;
  const AssetTable* assets;
};

// Builds the context from what is compiled in; cannot fail.
Context build_context();

}  // namespace larkspur::context
