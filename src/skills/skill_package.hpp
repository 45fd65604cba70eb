#pragma once
// A local skill packed for a proposal to the organisation: a gzip-compressed GNU tar archive of
// the skill's files, built the same way every time (fixed order, mode 0644, times 0, a plain
// gzip header), so the same folder always gives the same bytes.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "skills/discovery.hpp"

namespace larkspur::skills {

inline constexpr std::size_t kPackageMaxFiles = 200;
inline constexpr std::size_t kPackageMaxFileBytes = 1'048'576;
inline constexpr std::size_t kPackageMaxBytes = 5'242'880;

// Regular-file entries written into a gzip stream at level 6, in memory. The stream stops as soon
// as its compressed size passes `max_bytes`; `over_limit` then tells so and nothing more is taken.
class TarGzWriter {
 public:
  explicit TarGzWriter(std::size_t max_bytes = kPackageMaxBytes);
  ~TarGzWriter();
  TarGzWriter(const TarGzWriter&) = delete;
  TarGzWriter& operator=(const TarGzWriter&) = delete;

  // One entry (a GNU long-name record in front when the name has more than 100 bytes). Fails
  // with the compressor's text.
  std::expected<void, std::string> add_file(std::string_view name, std::string_view data);
  // The closing blocks and the gzip trailer; the whole stream.
  std::expected<std::string, std::string> finish();
  bool over_limit() const { return over_; }

 private:
  std::expected<void, std::string> write(std::string_view bytes, bool last);

  struct Stream;
  Stream* z_;
  std::string out_;
  std::size_t max_;
  bool over_ = false;
};

// The package of a local skill, or the refusal text ("/{handle} ...").
std::expected<std::string, std::string> pack_skill_tarball(const SkillRecord& skill);

// {"description", "handle", "source"} of the record.
nlohmann::json skill_proposal_meta(const SkillRecord& skill);

}  // namespace larkspur::skills
