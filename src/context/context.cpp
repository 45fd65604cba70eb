/*
 * Gathers pointers to three function-local statics, so a Context owns nothing.
 */
#include "context/context.hpp"

namespace larkspur::context {

Context build_context() {
  return Context{&app_config(), &Acl::standard(), &AssetTable::embedded()};
}

}  // namespace larkspur::context
