/*
 * Checks the pieces that carry command output: decoding bytes to valid UTF-8 across chunk borders,
 * counting and trimming characters, keeping the head and tail of long text, and reading a bounded
 * ring by offset. Limits for the cut and for read_output count characters, while ring positions
 * and read offsets count bytes. Inputs are split at awkward places on purpose, because pipes cut
 * output without regard to characters. Where many inputs are tried, the result is compared with a
 * plain count or with a decode of the whole text.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc/output_cut.hpp"
#include "proc/output_ring.hpp"
#include "proc/utf8_stream.hpp"
#include "store/utf8.hpp"

namespace larkspur::proc {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Decoder, JoinsCharactersSplitBetweenChunks) {
  // "é€😀" cut at every byte boundary comes out whole.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    Utf8Decoder d;
    std::string out, all;
    d.decode(std::string_view(text).substr(0, cut), out);
    // The same string is passed to each call and added up afterwards, so decode and finish must
    // replace its contents; if they appended, earlier text would be counted twice.
    all += out;
    d.decode(std::string_view(text).substr(cut), out);
    all += out;
    d.finish(out);
    all += out;
    EXPECT_EQ(all, text);
  }
}

TEST(Utf8Decoder, ReplacesEachBadSequenceOnce) {
  // How many replacements come out depends on which bytes could begin a character. E2 82 is a good
  // start that lacks its third byte, so it gives one. After ED the byte A0 is not allowed, so ED,
  // A0 and 80 are replaced one by one, and so are C0 and AF.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xFF"
       "b",
       "a" + kFffd + "b"},
      {"\xE2\x82"
       "A",
       kFffd + "A"},                            // a truncated sequence is one replacement
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},  // surrogates are not UTF-8
      {"\xC0\xAF", kFffd + kFffd},              // overlong
      {"ok\xE2\x82", "ok" + kFffd},             // incomplete at the end of the stream
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Utf8Decoder d;
    std::string out, all;
    for (char ch : c.in) {  // byte by byte: the worst split
      d.decode(std::string_view(&ch, 1), out);
      all += out;
    }
    d.finish(out);
    all += out;
    EXPECT_EQ(all, c.out);
  }
}

// Chunks cut anywhere decode as the whole stream does, replaced step by step.
TEST(Utf8Decoder, AnswersAsTheWholeStreamDecodedStepByStep) {
  const std::string pieces[] = {"plain text, long enough to fill a few words ",
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\xC3",
                                "\xA9",
                                "\xE2\x82",
                                "\xF0\x9F",
                                "\xED\xA0\x80",
                                "\xC0\xAF",
                                "\xFF",
                                "\xF4\x90\x80",
                                std::string(1, '\0'),
                                "\n"};
  // The fixed seed repeats the same streams, so a round that failed can be run again.
  std::mt19937 rng(17);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> count(1, 400), bad(0, 9);
  for (int round = 0; round < 3000; ++round) {
    std::string stream;
    // Mostly valid text, a bad piece now and then.
    for (int n = count(rng); n > 0; --n) {
      std::size_t p = pick(rng);
      // Pieces 4 to 11 are the broken ones; nine times in ten they give way to plain text. Two of
      // them can still meet and form a good character, as C3 followed by A9 does.
      if (p >= 4 && p <= 11 && bad(rng) != 0) p = 0;
      stream += pieces[p];
    }
    Utf8Decoder d;
    std::string out, all;
    std::uniform_int_distribution<std::size_t> cut(1, 97);
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min(cut(rng), stream.size() - at);
      d.decode(std::string_view(stream).substr(at, n), out);
      all += out;
      at += n;
    }
    d.finish(out);
    all += out;
    ASSERT_EQ(all, store::lossy_utf8(stream)) << "round " << round;
  }
}

TEST(Utf8Length, CountsCharactersAcrossWordBoundaries) {
  // Mixed widths at every alignment, against a plain count.
  const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::string text;
  std::vector<std::size_t> starts;
  for (int i = 0; i < 2000; ++i) {  // past 255 blocks of sixteen bytes
    starts.push_back(text.size());
    // The i / 5 term shifts the pattern every five characters, so the widths don't settle into one
    // short cycle.
    text += pieces[(i * 7 + i / 5) % 4];
  }
  for (std::size_t len = 0; len <= text.size(); ++len) {
    // The prefix may end inside a character. Its lead byte is already there and counts as one,
    // since the plain count takes the bytes that are not of the form 10xxxxxx.
    std::string_view prefix(text.data(), len);
    std::size_t plain = 0;
    for (char c : prefix)
      plain += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    ASSERT_EQ(utf8_length(prefix), plain) << len;
  }
  // n may reach the number of characters, and the offset is then the end of the text.
  for (std::size_t n = 0; n <= starts.size(); ++n) {
    ASSERT_EQ(utf8_offset(text, n), n < starts.size() ? starts[n] : text.size()) << n;
  }
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpace) {
  // C2 A0 is the no-break space and E3 80 80 the ideographic space; a trim that knew only ASCII
  // would leave both.
  EXPECT_EQ(trim_white_space(" \t\xC2\xA0ls -l\xE3\x80\x80\n"), "ls -l");
  EXPECT_EQ(trim_white_space("\xE2\x80\x83 "), "");
  EXPECT_EQ(first_word("  /usr/bin/docker\xC2\xA0ps"), "/usr/bin/docker");
}

TEST(OutputCut, KeepsHeadAndTailWithTheCutMarker) {
  OutputCut cut;
  std::string all;
  for (int i = 0; i < 10000; ++i)
    all += static_cast<char>('a' + i % 26);
  // In uneven chunks, as pipes deliver them.
  for (std::size_t at = 0; at < all.size(); at += 777)
    cut.append(std::string_view(all).substr(at, 777));
  // By default 2500 characters stay at the head and 4500 at the tail, so 10000 - 7000 = 3000 are
  // cut and the tail starts at 5500.
  EXPECT_EQ(cut.cut(), 3000u);
  EXPECT_EQ(cut.render(),
            all.substr(0, 2500) + "\n[\u2026 3000 characters cut \u2026]\n" + all.substr(5500));

  // 7000 characters fill head and tail exactly, so there is no marker.
  OutputCut exact;
  exact.append(all.substr(0, 7000));
  EXPECT_EQ(exact.cut(), 0u);
  EXPECT_EQ(exact.render(), all.substr(0, 7000));
}

TEST(OutputCut, CountsCharactersNotBytes) {
  OutputCut cut(2, 3);
  cut.append("\xC3\xA9\xC3\xA9\xC3\xA9");  // ééé
  cut.append("abcd");
  // Seven characters came in: two é stay at the head and "bcd" at the tail, which leaves one é and
  // the "a" cut. With render(1, 2) the count is 7 - 3 = 4.
  EXPECT_EQ(cut.cut(), 2u);
  EXPECT_EQ(cut.render(), "\xC3\xA9\xC3\xA9\n[\u2026 2 characters cut \u2026]\nbcd");
  // Rendered shorter, what is left out counts as cut too.
  EXPECT_EQ(cut.render(1, 2), "\xC3\xA9\n[\u2026 4 characters cut \u2026]\ncd");
  EXPECT_EQ(cut.render(0, 0), "\n[\u2026 7 characters cut \u2026]\n");
  OutputCut whole(2, 3);
  whole.append("abcd");
  // Limits larger than the text must not print the part shared by head and tail twice.
  EXPECT_EQ(whole.render(9, 9), "abcd");
  EXPECT_EQ(whole.render(1, 1), "a\n[\u2026 2 characters cut \u2026]\nd");
}

TEST(OutputRing, KeepsTheLatestBytesAtStablePositions) {
  OutputRing ring(10);
  std::string all;
  for (int i = 0; i < 37; ++i) {
    std::string chunk(static_cast<std::size_t>(i % 4 + 1), static_cast<char>('a' + i % 26));
    ring.append(chunk);
    all += chunk;
  }
  ASSERT_EQ(ring.total(), all.size());
  // The chunks add up to 91 bytes, nine rounds of 1+2+3+4 and one more, so a ring of 10 has
  // dropped 81. Positions count from the first byte ever appended, so they stay valid while older
  // bytes go.
  EXPECT_EQ(ring.dropped(), all.size() - 10);
  EXPECT_EQ(ring.copy(ring.dropped(), 100), all.substr(all.size() - 10));
  EXPECT_EQ(ring.copy(ring.dropped() + 3, 4), all.substr(all.size() - 7, 4));
  ring.append(std::string(25, 'x'));  // larger than the ring
  EXPECT_EQ(ring.copy(ring.dropped(), 100), std::string(10, 'x'));
}

TEST(ReadOutput, FollowsOffsetsAcrossTheCutAndCharacters) {
  OutputRing ring(16);
  ring.append("0123456789");  // 0..9
  ring.append(
      "ab\xC3\xA9"
      "cdefgh");  // 10..19, é at 12..13; the first 4 bytes are dropped
  ASSERT_EQ(ring.dropped(), 4u);

  // start is where the text really begins, and dropped is how many wanted bytes are gone: offset 1
  // with 4 bytes dropped gives start 4 and dropped 3. Offset 13 lies inside é, so reading moves on
  // to 14.
  struct Case {
    const char* name;
    std::optional<std::uint64_t> offset;
    std::size_t max;
    std::string text;
    std::uint64_t start, dropped, next;
  } cases[] = {
      {"tail without offset", std::nullopt, 5, "defgh", 15, 0, 20},
      {"offset in the dropped part", 1, 3, "456", 4, 3, 7},
      {"offset inside a character", 13, 2, "cd", 14, 0, 16},
      {"offset past the end", 99, 5, "", 20, 0, 20},
      {"characters, not bytes", 10, 3, "ab\xC3\xA9", 10, 0, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputRead r = read_output(ring, c.offset, c.max);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.offset, c.start);
    EXPECT_EQ(r.dropped, c.dropped);
    EXPECT_EQ(r.next_offset, c.next);
  }
}

TEST(ReadOutput, LeavesAnIncompleteCharacterAtTheEndForLater) {
  OutputRing ring;
  ring.append("ok\xE2\x82");
  OutputRead r = read_output(ring, 0, 100);
  EXPECT_EQ(r.text, "ok");
  // The two bytes of the unfinished character stay unread, so the next read from 2 finds it whole
  // once AC has arrived.
  EXPECT_EQ(r.next_offset, 2u);
  ring.append("\xAC!");
  r = read_output(ring, r.next_offset, 100);
  EXPECT_EQ(r.text, "\xE2\x82\xAC!");
  // A bad byte in the middle is one replacement, stepped over.
  ring.append("\xFFz");
  r = read_output(ring, 6, 100);
  EXPECT_EQ(r.text, kFffd + "z");
  // The replacement takes three bytes in the text but stands for one byte of the ring, so the
  // offset goes 6, 7, 8.
  EXPECT_EQ(r.next_offset, 8u);
}

}  // namespace
}  // namespace larkspur::proc
