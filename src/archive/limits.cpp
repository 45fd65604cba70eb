/*
 * Reads the extraction and download limits from the environment.
 */
#include "archive/limits.hpp"

namespace larkspur::archive {

ExtractLimits extract_limits_from_env(const store::EnvLookup& env) {
  ExtractLimits limits;
  limits.ratio = 100;
  limits.max_entries = env_u64_or("LARKSPUR_EXTRACT_MAX_ENTRIES", 100000, env);
  limits.max_total = env_u64_or("LARKSPUR_EXTRACT_MAX_BYTES", 4 * kGiB, env);
  limits.max_per_file = limits.max_total;
  return limits;
}

std::uint64_t max_download_bytes(const store::EnvLookup& env) {
  std::uint64_t download = env_u64_or("LARKSPUR_MAX_DOWNLOAD", 2 * kGiB, env);
  std::uint64_t extract = extract_limits_from_env(env).max_total;
  // With the defaults this picks 4 GiB over 2 GiB, so a download setting of 3 GiB alone changes
  // nothing; one of 6 GiB does.
  return download > extract ? download : extract;
}

}  // namespace larkspur::archive
