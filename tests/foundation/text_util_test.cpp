/*
 * Checks the text helpers, CTextBuffer and the millisecond clock with small fixed inputs. The
 * helpers cut pieces out of protocol text into a buffer of the caller, so the tests look at the
 * result code, the text left behind and what happens at the size limit. The buffer tests set or
 * read its public counters directly to see how it grows.
 */
#include "foundation/text_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/text_buffer.h"
#include "foundation/time_util.h"

namespace rv {
namespace {

// Field numbers in n start at 1; an empty want stands for a field the text does not have.
struct FieldCase {
  const char* text;
  char c;
  int n;
  const char* want;
};

TEST(TextUtilTest, CopyFieldCutsSeparatedFields) {
  const FieldCase cases[] = {
      {"SETUP /x RTSP/1.0\r\n", ' ', 1, "SETUP"},
      {"SETUP /x RTSP/1.0\r\n", ' ', 2, "/x"},
      {"SETUP /x RTSP/1.0\r\n", ' ', 3, "RTSP/1.0"},
      {"SETUP /x RTSP/1.0\r\n", ' ', 4, ""},
      {"a b", ' ', 1, "a"},
  };
  for (const auto& c : cases) {
    // The old content shows that a missing field empties the output: field 4 of the request line
    // gives "" and still kOk.
    char out[64] = "junk";
    EXPECT_EQ(copyField(c.text, c.c, c.n, out, sizeof out), text_result::kOk);
    EXPECT_STREQ(out, c.want) << c.text << " n=" << c.n;
  }
}

TEST(TextUtilTest, CopyUntilStopsAtCharOrCrlf) {
  char out[16];
  copyUntil("a b", ' ', out, sizeof out);
  EXPECT_STREQ(out, "a");
  copyUntil("abc\r\ndef", ' ', out, sizeof out);
  EXPECT_STREQ(out, "abc");
  copyUntil("whole", ' ', out, sizeof out);
  EXPECT_STREQ(out, "whole");
  // A size of 4 leaves room for three characters and the terminating zero.
  copyUntil("abcdefgh", ' ', out, 4);  // bounded by the out size
  EXPECT_STREQ(out, "abc");
}

TEST(TextUtilTest, CopyAfterAndBefore) {
  char out[32];
  copyAfter("Content-Length: 12", ':', out, sizeof out);
  EXPECT_STREQ(out, " 12");
  EXPECT_STREQ(trim(out), "12");
  copyBefore("Content-Length: 12", ':', out, sizeof out);
  EXPECT_STREQ(out, "Content-Length");
  // Without the separator both functions must leave the output alone, unlike copyField, which
  // empties it.
  std::strcpy(out, "kept");
  copyAfter("no colon", ':', out, sizeof out);
  EXPECT_STREQ(out, "kept");
  copyBefore("no colon", ':', out, sizeof out);
  EXPECT_STREQ(out, "kept");
}

TEST(TextUtilTest, CopyHeadNeedsBlankLineAfterStart) {
  char out[64];
  EXPECT_EQ(copyHead("A\r\nB\r\n\r\nbody", out, sizeof out), text_result::kOk);
  EXPECT_STREQ(out, "A\r\nB\r\n\r\n");
  // A blank line at the very start would make an empty head, so it counts as no head, just like a
  // text whose blank line never comes.
  EXPECT_EQ(copyHead("\r\n\r\nbody", out, sizeof out), text_result::kNoHead);
  EXPECT_EQ(copyHead("A\r\nB\r\n", out, sizeof out), text_result::kNoHead);
}

// trim (in place) and trimmed (a view) remove the same set, the one the protocol reads.
TEST(TextUtilTest, TrimRemovesListedBlanksButNotVerticalTab) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {{"\t x \r\n", "x"}, {"   ", ""}, {"", ""}, {"\b\fx\f\b", "x"}, {"\vx\v", "\vx\v"}, {"a b", "a b"}};
  for (const auto& c : cases) {
    char buf[32];
    // trim writes into its argument, so the literal is copied to a writable array first.
    std::strcpy(buf, c.in);
    EXPECT_STREQ(trim(buf), c.want);
    EXPECT_EQ(trimmed(c.in), c.want);
  }
}

TEST(TextUtilTest, TrimmedKeepsInnerBytesAndGivesAViewIntoItsText) {
  // The explicit length keeps the zero byte in the middle from ending the view: two blanks, three
  // kept bytes and two blanks make 7.
  constexpr std::string_view in("\r a\0b \n", 7);
  const std::string_view kept = trimmed(in);
  EXPECT_EQ(kept, std::string_view("a\0b", 3));
  EXPECT_EQ(kept.data(), in.data() + 2);
  EXPECT_EQ(trimmed(" \r\n").size(), 0u);
}

TEST(TextUtilTest, ParseDecimal) {
  struct {
    const char* in;
    int64_t want;
  } cases[] = {{"0123", 123},
               {"", 0},
               {"4294967295", 4294967295LL},
               {"12a", kBadDecimal},
               {"-5", kBadDecimal},
               {" 5", kBadDecimal},
               {"99999999999999999999", kBadDecimal}};
  // Leading zeros do not mean octal, and 4294967295 must pass although it exceeds 32 signed bits.
  // Twenty nines overflow 64 bits and are refused, as are a sign, a blank or a letter.
  for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.in), c.want) << c.in;
}

TEST(TextUtilTest, FindFunctions) {
  // Occurrences count from 1 and positions from 0: the blanks of "a b c" sit at 1 and 3, so the
  // second gives 3 and a zeroth does not exist.
  EXPECT_EQ(findNthChar(2, "a b c", ' '), 3);
  EXPECT_EQ(findNthChar(3, "a b c", ' '), -1);
  EXPECT_EQ(findNthChar(0, "a b c", ' '), -1);
  EXPECT_EQ(findChar("abc", 'c'), 2);
  EXPECT_EQ(findChar("abc", 'x'), -1);
  EXPECT_EQ(findStr("abcabc", "ca"), 2);
  EXPECT_EQ(findStr("abc", "x"), -1);
}

TEST(TextUtilTest, BoundedCopies) {
  char out[4] = "ab";
  // Two characters and the zero leave one free place out of 4, so only the c is added and the
  // return value counts it.
  EXPECT_EQ(appendText(out, "cd", 4), 1);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(appendText(out, "x", 4), 0);
  EXPECT_STREQ(out, "abc");

  char c[8];
  EXPECT_EQ(copyText(c, "abcdefghij", 8), 7);
  EXPECT_STREQ(c, "abcdefg");
  EXPECT_EQ(copyText(c, nullptr, 8), 0);
  EXPECT_STREQ(c, "");
  EXPECT_EQ(copyText(c, "abc", 1), 0);
  EXPECT_STREQ(c, "");
  EXPECT_EQ(copyText(nullptr, "abc", 8), 0);
  EXPECT_EQ(copyTextN(c, 8, "abcdef", 3), 3);
  EXPECT_STREQ(c, "abc");
}

TEST(TextUtilTest, IntToTextHonoursSize) {
  char buf[6];
  EXPECT_EQ(intToText(98765, buf, 4), nullptr);
  // The size counts digits without the terminating zero, so five digits fit a size of 5 but write
  // six bytes.
  ASSERT_EQ(intToText(98765, buf, 5), buf);
  EXPECT_STREQ(buf, "98765");
  EXPECT_EQ(intToText(1, nullptr, 5), nullptr);
  EXPECT_EQ(intToText(1, buf, 0), nullptr);
  char big[40];
  // 31 is refused even though the array holds 40, while 30 below is accepted.
  EXPECT_EQ(intToText(1, big, 31), nullptr);
  ASSERT_EQ(intToText(-42, big, 30), big);
  EXPECT_STREQ(big, "-42");
}

TEST(TextBufferTest, ReserveGrowsBySteps) {
  CTextBuffer b;
  b.init(0);
  EXPECT_EQ(b.step, 1024);
  EXPECT_EQ(b.capacity, 1024);
  // Set by hand to stand for 1000 bytes already written; 30 more pass 1024, so one step is added.
  b.used = 1000;
  b.reserve(30);
  EXPECT_EQ(b.capacity, 2048);
  CTextBuffer c;
  c.init(1024);
  c.used = 1000;
  c.reserve(2000);
  // 2000 is larger than a step, so the step and the request are both added: 4048.
  EXPECT_EQ(c.capacity, 1024 + 1024 + 2000);
  c.reserve(0);
  EXPECT_EQ(c.capacity, 1024 + 1024 + 2000);
}

TEST(TextBufferTest, AppendInt64KeepsTextTerminated) {
  CTextBuffer b;
  b.init(16);
  b.append("n=");
  // The smallest 64-bit value has no literal of its own, hence the subtraction. With "n=" it takes
  // 22 characters, more than the 16 given to init.
  b.appendInt64(-9223372036854775807LL - 1);
  EXPECT_EQ(b.toString(), "n=-9223372036854775808");
  EXPECT_EQ(b.used, static_cast<int32_t>(b.toString().size()));
  b.free();
  EXPECT_EQ(b.capacity, 0);
  EXPECT_EQ(b.toString(), "");
}

// nowMs counts milliseconds of the steady clock: never back, and across a wait it advances
// by what the steady clock measured around the two reads (a constant clock, or one counting
// seconds or microseconds, does not).
TEST(ClockTest, NowMsIsMonotonic) {
  uint64_t last = nowMs();
  for (int i = 0; i < 10000; ++i) {
    const uint64_t now = nowMs();
    ASSERT_LE(last, now) << "read " << i;
    last = now;
  }
  using std::chrono::steady_clock;
  const auto before = steady_clock::now();
  const uint64_t a = nowMs();
  // These two reads lie between the nowMs calls and the outer two around them, which gives a lower
  // and an upper bound for b - a.
  const auto afterA = steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto beforeB = steady_clock::now();
  const uint64_t b = nowMs();
  const auto after = steady_clock::now();
  const auto ms = [](steady_clock::duration d) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  ASSERT_GE(b, a);
  // Whole milliseconds on both reads: each may lose up to 1 ms to the cut.
  EXPECT_GE(b - a + 1, ms(beforeB - afterA));
  // Cutting both reads to whole milliseconds cannot bring a gap of 30 ms or more below 30: 10.9
  // and 40.9 become 10 and 40.
  EXPECT_GE(b - a, 30u) << "the sleep lasts at least 30 ms";
  EXPECT_LE(b - a, ms(after - before) + 1);
}

}  // namespace
}  // namespace rv
