#include "rostrel/ax/ax_class_list.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace rostrel {
namespace {

using Words = std::vector<std::string>;

// However a list was made, its words, size, membership and equality are
// those of the plain list of words it stands for.
TEST(AXClassListTest, EveryFormReadsAsItsWords) {
  const std::string longWord(300, 'w');  // a length that takes two bytes to keep
  struct Case {
    const char* name;
    AXClassList list;
    Words words;
  };
  AXClassList grown = AXClassList::fromText(" tile  speaking ");
  grown.push_back("b c");  // white space inside: the list changes form
  grown.push_back("");
  grown.push_back("d");
  AXClassList spacedThenLong = {"a"};
  spacedThenLong.push_back(longWord);
  const Case cases[] = {
      {"empty", AXClassList(), {}},
      {"text of white space only", AXClassList::fromText(" \t\r\n\v\f "), {}},
      {"text on every white-space character",
       AXClassList::fromText(" a\tb\nc\vd\fe\rf  "),
       {"a", "b", "c", "d", "e", "f"}},
      {"other bytes stay in the word",
       AXClassList::fromText("a\xC2\xA0"
                             "b \x1F c"),
       {"a\xC2\xA0"
        "b",
        "\x1F", "c"}},
      {"words as given", AXClassList{"dkjMxf", "kssMZb"}, {"dkjMxf", "kssMZb"}},
      {"an array keeps white space and empty words",
       AXClassList(Words{" a ", "", "b"}),
       {" a ", "", "b"}},
      {"a text grown by odd words", grown, {"tile", "speaking", "b c", "", "d"}},
      {"a long word", spacedThenLong, {"a", longWord}},
      {"a long odd word", AXClassList(Words{longWord + " x", ""}), {longWord + " x", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.list.words(), c.words) << c.name;
    EXPECT_EQ(c.list.size(), c.words.size()) << c.name;
    EXPECT_EQ(c.list.empty(), c.words.empty()) << c.name;
    EXPECT_TRUE(c.list == c.words) << c.name;
    EXPECT_EQ(c.list, AXClassList(c.words)) << c.name << ": equal to the list of its words";
    for (const std::string& word : c.words) {
      EXPECT_TRUE(c.list.contains(word)) << c.name << ": " << word;
    }
  }
}

TEST(AXClassListTest, ContainsOnlyWholeWords) {
  struct Case {
    const char* text;
    const char* word;
    bool contained;
  };
  const Case cases[] = {
      {"dkjMxf oZRSLe", "dkjMxf", true},
      {"dkjMxf oZRSLe", "oZRSLe", true},
      {"xdkjMxf", "dkjMxf", false},
      {"dkjMxfx", "dkjMxf", false},
      {"dkjMxfx\tdkjMxf", "dkjMxf", true},  // a later occurrence is whole
      {"ab", "a b", false},
      {"a b", "a b", false},  // one word never spans white space
      {"a  b", "", false},    // nor is an empty piece a word
      {"", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AXClassList::fromText(c.text).contains(c.word), c.contained)
        << '"' << c.text << "\" / \"" << c.word << '"';
  }
  EXPECT_TRUE(AXClassList(Words{"a b", ""}).contains("a b"));
  EXPECT_TRUE(AXClassList(Words{"a b", ""}).contains(""));
  EXPECT_FALSE(AXClassList(Words{"a b", ""}).contains("a"));
}

// Membership is answered from bits taken eight bytes at a time; whatever byte
// sits wherever in a text of whatever length, each word the list reads as
// stays a member, and a byte that is not white space joins its neighbours.
TEST(AXClassListTest, EveryByteAtEveryPlaceSplitsOrJoinsAsWhiteSpaceSays) {
  for (size_t length : {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 70}) {
    std::string letters(length, 'a');
    for (size_t i = 0; i < length; ++i) {
      letters[i] = static_cast<char>('a' + i % 26);
    }
    for (size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text = letters;
        text[at] = static_cast<char>(byte);
        const AXClassList list = AXClassList::fromText(text);
        const std::string before = text.substr(0, at), after = text.substr(at + 1);
        const Words expected = isClassListWhiteSpace(static_cast<char>(byte))
                                   ? (before.empty() && after.empty() ? Words{}
                                      : before.empty()                ? Words{after}
                                      : after.empty()                 ? Words{before}
                                                                      : Words{before, after})
                                   : Words{text};
        ASSERT_EQ(list, expected) << length << " bytes, byte " << byte << " at " << at;
        for (const std::string& word : expected) {
          ASSERT_TRUE(list.contains(word)) << length << " bytes, byte " << byte << " at " << at;
        }
      }
    }
  }
}

TEST(AXClassListTest, ListsDifferWhenTheirWordsDo) {
  EXPECT_NE(AXClassList::fromText("a b"), AXClassList::fromText("b a"));
  EXPECT_NE(AXClassList::fromText("a b"), AXClassList{"a"});
  EXPECT_NE(AXClassList(Words{""}), AXClassList()) << "an empty word is still a word";
  EXPECT_EQ(AXClassList::fromText(" a  b"), AXClassList::fromText("a b "));
  std::ostringstream printed;
  printed << AXClassList(Words{"a", "b c"});
  EXPECT_EQ(printed.str(), R"(["a", "b c"])");
}

}  // namespace
}  // namespace rostrel
