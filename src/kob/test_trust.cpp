/*
 * Reads the PEM file once, on the first call, and answers that same text afterwards; an unset
 * variable or an unopenable file gives an empty string.
 */
#include "kob/test_trust.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace larkspur::kob {

std::string test_ca_pem() {
#ifdef LARKSPUR_TEST_HOOKS
  static const std::string pem = [] {
    const char* path = std::getenv("LARKSPUR_TEST_KOB_CA");
    if (!path || !*path) return std::string();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  return pem;
#else
  return {};
#endif
}

}  // namespace larkspur::kob
