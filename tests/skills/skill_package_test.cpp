/*
 * Packs skill folders into gzipped tars and checks that the bytes repeat, that files and packages
 * over a limit are refused with an exact message, and that a proposal record serialises with
 * sorted keys. The folder tests build a skill with make_skill in a TempDir, wrap it into a record
 * with local() and hand that to pack_skill_tarball, changing the folder between calls, so their
 * steps depend on order. TarGzWriter's own limit is tested directly on generated bytes.
 */
#include "skills/skill_package.hpp"

#include <random>

#include <gtest/gtest.h>

#include "skills/skill_fixture.hpp"
#include "store/digest.hpp"
#include "support/command.hpp"

namespace larkspur::skills {
namespace {

using larkspur::test::command_output;
using larkspur::test::read_file;
using larkspur::test::TempDir;
using test::make_skill;
using test::write_file;

// The folder must exist at the call, since fs::canonical throws on a missing path.
SkillRecord local(const fs::path& dir, std::string handle) {
  SkillRecord r;
  r.handle = std::move(handle);
  r.source = "user";
  r.description = "Does things";
  r.folder = fs::canonical(dir);
  return r;
}

// Seeded mt19937 output is fixed by the C++ standard, so a seed gives the same bytes on each run.
// Keeping the low byte of each draw leaves data that gzip can hardly shrink, which keeps packed
// sizes close to n.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(gen());
  return s;
}

TEST(SkillPackage, SameFolderGivesTheSameBytesWithFixedModesAndTimes) {
  TempDir tmp;
  fs::path dir = make_skill(tmp.path(), "pdf-tools");
  // 8 + 60 + 1 + 60 + 3 = 132 characters, more than the 100 bytes of a tar header's name field, so
  // the path needs more than that field to survive.
  const std::string deep = "scripts/" + std::string(60, 'a') + "/" + std::string(60, 'b') + ".py";
  fs::create_directories(dir / fs::path(deep).parent_path());
  write_file(dir / deep, "print('deep')\n");
  // Neither this file nor id_rsa may show up in the listing below, which is compared whole.
  write_file(dir / ".env", "TOKEN=never-leaves\n");
  write_file(dir / "id_rsa", "-----BEGIN KEY-----\n");
  write_file(dir / "notes.txt", "notes\n");

  auto first = pack_skill_tarball(local(dir, "pdf-tools"));
  ASSERT_TRUE(first) << first.error();
  // Moves the modification time back five hours, so a package that carried real file times would
  // differ from the first.
  fs::last_write_time(dir / "notes.txt", fs::file_time_type::clock::now() - std::chrono::hours(5));
  auto second = pack_skill_tarball(local(dir, "pdf-tools"));
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  // The plain gzip header: no flags, time 0, extra flags 0, system 255.
  EXPECT_EQ(first->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));

  write_file(tmp / "p.tar.gz", *first);
  const std::string listing = command_output("tar -tvzf " + (tmp / "p.tar.gz").string() + " 2>&1");
  // Entries come in byte order, capital S before n before s, and folders get no entry of their
  // own.
  EXPECT_EQ(listing,
            "-rw-r--r-- 0/0              67 1970-01-01 00:00 SKILL.md\n"
            "-rw-r--r-- 0/0               6 1970-01-01 00:00 notes.txt\n"
            "-rw-r--r-- 0/0              14 1970-01-01 00:00 " +
                deep + "\n");
  fs::create_directories(tmp / "out");
  command_output("tar -xzf " + (tmp / "p.tar.gz").string() + " -C " + (tmp / "out").string());
  EXPECT_EQ(read_file(tmp / "out" / deep), "print('deep')\n");
  EXPECT_FALSE(fs::exists(tmp / "out" / ".env"));
}

TEST(SkillPackage, LimitsOfFilesAndSizes) {
  TempDir tmp;
  fs::path dir = make_skill(tmp.path(), "big");
  write_file(dir / "exact.bin", std::string(kPackageMaxFileBytes, 'x'));
  EXPECT_TRUE(pack_skill_tarball(local(dir, "big")));
  write_file(dir / "exact.bin", std::string(kPackageMaxFileBytes + 1, 'x'));
  EXPECT_EQ(pack_skill_tarball(local(dir, "big")).error(),
            "/big: exact.bin is over 1 MB: an organization's skill holds files up to that");
  fs::remove(dir / "exact.bin");

  for (int i = 0; i < 199; ++i)
    write_file(dir / ("f" + std::to_string(i)), "x");
  EXPECT_TRUE(pack_skill_tarball(local(dir, "big")));  // 200 with SKILL.md
  write_file(dir / "one-more", "x");
  EXPECT_EQ(pack_skill_tarball(local(dir, "big")).error(),
            "/big has more than 200 files: an organization's skill holds at most that");

  fs::path noisy = make_skill(tmp.path(), "noisy");
  // Each file is 1000 bytes under the per-file limit, so only the total can fail: six times nearly
  // 1 MB of incompressible data is more than 5 MB.
  for (unsigned i = 0; i < 6; ++i)
    write_file(noisy / ("n" + std::to_string(i)), noise(kPackageMaxFileBytes - 1000, i));
  EXPECT_EQ(pack_skill_tarball(local(noisy, "noisy")).error(),
            "/noisy is over 5 MB packed: an organization's skill holds at most that");

  // Takes the folder from 201 files back to 200, so the count limit no longer applies and the
  // missing SKILL.md is what gets reported.
  fs::remove(dir / "SKILL.md");
  EXPECT_EQ(pack_skill_tarball(local(dir, "big")).error(), "/big: its SKILL.md is no longer there");
  // The noisy folder is also too big, so the expected message shows that the source is reported
  // ahead of the size.
  SkillRecord org = local(noisy, "deck");
  org.source = "org";
  EXPECT_EQ(pack_skill_tarball(org).error(), "/deck is not a skill on this computer");
}

// A stream exactly at the limit is taken; one byte less of room is not.
TEST(SkillPackage, CompressedLimitIsInclusive) {
  const std::string data = noise(200'000, 7);
  // Learns the packed size with no effective limit; the two writers below then compress the same
  // entry against that number.
  TarGzWriter measure(SIZE_MAX);
  ASSERT_TRUE(measure.add_file("a", data));
  const std::size_t size = measure.finish()->size();

  TarGzWriter exact(size);
  ASSERT_TRUE(exact.add_file("a", data));
  ASSERT_TRUE(exact.finish());
  EXPECT_FALSE(exact.over_limit());
  TarGzWriter under(size - 1);
  ASSERT_TRUE(under.add_file("a", data));
  // Finishing succeeds even past the limit, so a caller has to ask over_limit() as well.
  ASSERT_TRUE(under.finish());
  EXPECT_TRUE(under.over_limit());
}

TEST(SkillPackage, ProposalRecordKeysInByteOrder) {
  SkillRecord r;
  r.handle = "pdf-tools";
  r.source = "project";
  r.description = "Reads PDFs";
  EXPECT_EQ(skill_proposal_meta(r).dump(),
            R"({"description":"Reads PDFs","handle":"pdf-tools","source":"project"})");
}

}  // namespace
}  // namespace larkspur::skills
