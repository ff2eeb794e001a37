#include "rostrel/ax/unicode_text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace rostrel {
namespace {

TEST(UnicodeTextTest, TrimsLowerCasesAndClassifies) {
  const std::pair<std::string, std::string> trims[] = {
      {" \t\n Ada \r\n", "Ada"},
      {"\u00a0\u3000Ada\u2028\u0085", "Ada"},  // no-break, ideographic, line separator, NEL
      {"\u200bAda", "\u200bAda"},              // zero-width space is not white space
      {"   ", ""},
      {"A \xff", "A \xff"},  // invalid bytes are kept, never trimmed
  };
  for (const auto& [text, expected] : trims)
    EXPECT_EQ(trimmedText(text), expected) << text;

  EXPECT_EQ(lowercasedText("ÀDA Ünal ΣΟΦΙΑ"), "àda ünal σοφια");
  EXPECT_EQ(lowercasedText("\u0130"), "i\u0307");  // full mapping, not the Turkish one

  EXPECT_TRUE(containsLetter("12 李"));
  EXPECT_TRUE(containsLetter("ʼ1"));              // modifier letter (Lm)
  EXPECT_FALSE(containsLetter("12 \u0301 ⅷ !"));  // marks and letter numbers are not letters
  EXPECT_FALSE(containsLetter("\xc3"));

  EXPECT_EQ(graphemeCount("e\u0301\U0001F469\u200D\U0001F4BB\r\n"), 3u);
  EXPECT_EQ(whitespaceSeparatedWords(" a\u3000b\t\tc \n"),
            (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(UnicodeTextTest, RegularExpressionsOverUtf8) {
  const IcuRegex runs("[^\\p{L}\\p{N}]+");
  EXPECT_EQ(runs.replacingAll("–Zoë — 2 🔊", "_"), "_Zoë_2_");
  EXPECT_EQ(runs.removingFirstMatch("a, b, c"), "ab, c");
  EXPECT_EQ(runs.firstMatch("ab—cd"), "—");
  EXPECT_EQ(runs.firstMatch("abcd"), std::nullopt);
  const IcuRegex you("\\(you\\)", IcuRegex::kCaseInsensitive);
  EXPECT_TRUE(you.foundIn("Zoë (YOU)"));
  EXPECT_FALSE(you.foundIn("Zoë you"));
  const IcuRegex whole("^[a-z]{3}$");
  EXPECT_TRUE(whole.matchesWhole("abc"));
  EXPECT_FALSE(whole.matchesWhole("abc\n"));
  const IcuRegex broken("(unclosed");
  EXPECT_FALSE(broken.foundIn("(unclosed"));
  EXPECT_EQ(broken.replacingAll("(unclosed", "x"), "(unclosed");
}

TEST(UnicodeTextTest, AsciiShortcutsAgreeWithTheirMeaning) {
  EXPECT_TRUE(isPrintableAscii("Ada (You) is speaking"));
  EXPECT_FALSE(isPrintableAscii("Ada\t"));
  EXPECT_FALSE(isPrintableAscii("Zoë"));
  EXPECT_TRUE(endsWithIgnoringAsciiCase("Ada IS Speaking", " is speaking"));
  EXPECT_FALSE(endsWithIgnoringAsciiCase("speaking", " is speaking"));
  EXPECT_TRUE(containsIgnoringAsciiCase("Ada (YoU) x", "(you)"));
  EXPECT_FALSE(containsIgnoringAsciiCase("Ada (yo)", "(you)"));
}

// Every ASCII character is classed as ICU's own property tables class it.
TEST(UnicodeTextTest, AsciiClassesMatchTheUnicodeProperties) {
  for (UChar32 c = 0; c < 0x80; ++c) {
    const std::string alone(1, static_cast<char>(c));
    const bool space = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    const bool letter = (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
    EXPECT_EQ(trimmedText("a" + alone).size(), space ? 1u : 2u) << c;
    EXPECT_EQ(trimmedText(alone + "a").size(), space ? 1u : 2u) << c;
    EXPECT_EQ(whitespaceSeparatedWords("a" + alone + "a").size(), space ? 2u : 1u) << c;
    EXPECT_EQ(containsLetter(alone), letter) << c;
  }
}

}  // namespace
}  // namespace rostrel
