// The Content-Type record: the tokenizer underneath it, the parser, the
// formatter and its quoting, and the parameter operations.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/content_type.h"
#include "engine/mime_tokenizer.h"

namespace zel {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Turns the parameters into plain pairs, which compare by name, value and position, so a change of
// order fails a test as well.
Params ParamsOf(const ContentType& record) {
  Params params;
  for (const ContentTypeParam& p : record.params) params.emplace_back(p.name, p.value);
  return params;
}

// Where each scanner stops, as an offset into its input.
struct ScanCase {
  // Both scanners start at the first byte of this text, independently of each other. So "(a) x"
  // gives 4 for the skipped part but 0 for the token, as "(" can't begin one.
  const char* text;
  size_t skipped;  // SkipBlanksAndComments(text)
  size_t token;    // ScanToken(text)
};

// The skipper takes blanks, one comment, then blanks again, and goes on only if blanks stood
// between two comments. In " (a) \t(b) x" it reaches offset 10, but in "(a)(b) x" it stops at 3.
// For text that breaks off in a comment, in a quoted string or right after a backslash, the
// expected offset is the end of the text, so neither scanner may step over the final NUL.
TEST(MimeTokenizerTest, SkipAndScanStopWhereTheyShould) {
  static const ScanCase kCases[] = {
      {"", 0, 0},
      {"abc", 0, 3},
      {" \t abc", 3, 0},
      // TAB is not special: it belongs to a token.
      {"ab\tc;", 0, 4},
      {"ab c", 0, 2},
      {"a/b", 0, 1},
      {"a=?b", 0, 1},
      // Comments: nested, with escapes, with quoted strings hiding parentheses.
      {"(a) x", 4, 0},
      {"(a (b) c)x", 9, 0},
      {"(a \\) b)x", 8, 0},
      {"(a \")\" b)x", 9, 0},
      {"(a \"\\\")\" b)x", 11, 0},
      {" (a) \t(b) x", 10, 0},
      // A comment right after a comment is not skipped.
      {"(a)(b) x", 3, 0},
      {"(unclosed", 9, 0},
      {"(a\\", 3, 0},
      // Quoted strings: the closing quote ends the token, escapes are kept.
      {"\"a b;c\"d", 0, 7},
      {"\"a\\\"b\" c", 0, 6},
      {"\"unclosed", 0, 9},
      {"\"ab\\", 0, 4},
  };
  for (const ScanCase& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(static_cast<size_t>(SkipBlanksAndComments(c.text) - c.text), c.skipped);
    EXPECT_EQ(static_cast<size_t>(ScanToken(c.text) - c.text), c.token);
  }
}

TEST(MimeTokenizerTest, EncodedWordEndsAtQuestionEqualsOrSemicolon) {
  // The offsets include the mark that ends the word. In the first case "utf-8?B?" is 8 bytes,
  // "Zm9v" 4 and "?=" 2, which makes 14. A semicolon is taken in as well: "utf-8?Q?a;" is 10.
  static const std::pair<const char*, size_t> kCases[] = {
      {"utf-8?B?Zm9v?= rest", 14},
      {"utf-8?Q?a b?=", 13},
      {"utf-8?Q?a;b?=", 10},
      // The first "?=" ends the word, even where it opens the encoded text.
      {"utf-8?Q?=41?=", 9},
      {"unterminated", 12},
      {"", 0},
  };
  for (const auto& [text, end] : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(static_cast<size_t>(ScanEncodedWord(text) - text), end);
  }
}

TEST(MimeTokenizerTest, ReadTokenUnquotesAndMovesPastTrailingBlanks) {
  struct Case {
    const char* text;
    bool found;
    const char* token;
    // When no token is found this stays 0, even after leading blanks, so a failed read consumes
    // nothing. On success it lies past the blanks and comments behind the token: in " (c) \"a b\"
    // (d) ;" the token ends at 10 and the position moves on to the semicolon at 15.
    size_t next;  // offset of the position afterwards
  };
  static const Case kCases[] = {
      {"  plain ; x", true, "plain", 8},
      {" (c) \"a b\" (d) ;", true, "a b", 15},
      {"\"a\\\"b\\\\\"", true, "a\"b\\", 8},
      {"\"\"x", true, "", 2},
      {"\"abc\\", true, "abc", 5},
      // Encoded words: quotes and backslashes are removed inside them too.
      {"=?a?b?c?= ; n", true, "=?a?b?c?=", 10},
      {"=?a\"b\\\"c?=", true, "=?ab\"c?=", 10},
      {"=?a;b", true, "=?a;", 4},
      {"", false, nullptr, 0},
      {"  ", false, nullptr, 0},
      {" ;x", false, nullptr, 0},
      {"=x", false, nullptr, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const char* position = c.text;
    // The starting text shows whether a failed call leaves the caller's string alone.
    std::string token = "unchanged";
    ASSERT_EQ(ReadToken(position, token), c.found);
    EXPECT_EQ(token, c.found ? c.token : "unchanged");
    EXPECT_EQ(static_cast<size_t>(position - c.text), c.next);
  }
}

TEST(MimeTokenizerTest, CopyUnquotedStaysWithinLengthAndText) {
  std::string out;
  // The length counts source bytes, quotes and backslashes included: six bytes go in and four come
  // out. The string isn't cleared between calls, so the later checks also show that old contents
  // are replaced.
  CopyUnquoted(out, "a\"b\\\"c", 6);
  EXPECT_EQ(out, "ab\"c");
  CopyUnquoted(out, "abcdef", 3);
  EXPECT_EQ(out, "abc");
  // A backslash at the end of the range does not pull in the byte after it.
  CopyUnquoted(out, "ab\\cd", 3);
  EXPECT_EQ(out, "ab");
  const char withNul[] = "ab\0cd";
  // The NUL at offset 2 ends the copy although the length allows five bytes.
  CopyUnquoted(out, withNul, 5);
  EXPECT_EQ(out, "ab");
}

// A text and the exact form in which it is written. Both are the same when no quoting is needed.
struct QuoteCase {
  const char* text;
  const char* written;
};

// Quoting depends on how the tokenizer reads the text back. A TAB inside a token and bytes above
// 0x7F belong to the token and stay bare, while blanks, quotes, backslashes, parentheses, "=" and
// ";" would cut or change it.
TEST(MimeTokenizerTest, QuotesExactlyWhatNeedsIt) {
  static const QuoteCase kCases[] = {
      {"", ""},
      {"us-ascii.1_x", "us-ascii.1_x"},
      {"a\tb", "a\tb"},
      {"\xE4\xF6", "\xE4\xF6"},
      {"==_Next_4711", "\"==_Next_4711\""},
      {"two words", "\"two words\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"(x)", "\"(x)\""},
      {"=?utf-8?B?Zm9v?=", "\"=?utf-8?B?Zm9v?=\""},
      {";", "\";\""},
      // A leading TAB would be skipped as a blank when the line is read back.
      {"\t", "\"\t\""},
      {"\tx", "\"\tx\""},
  };
  for (const QuoteCase& c : kCases) {
    SCOPED_TRACE(c.text);
    // The leading "<" shows that AppendQuoted adds to the string and keeps what is already there.
    std::string out = "<";
    AppendQuoted(out, c.text);
    EXPECT_EQ(out, std::string("<") + c.written);
    // QuotedLength has to give the same count as the bytes really appended, less the "<". For a\"b
    // that is 6: three characters, one backslash and two quotes.
    EXPECT_EQ(QuotedLength(c.text), out.size() - 1);
  }
}

// A header line and the record expected from it. Type and subtype are null for lines that must be
// refused, so they may be read only when parsed is true.
struct ParseCase {
  const char* name;
  const char* line;
  bool parsed;
  const char* type;
  const char* subtype;
  Params params;
};

// A line without a proper field name, type or subtype gives no record, while a fault in the
// parameters costs at most parameters. The "sections" case shows the joining: name*0* gives "Ab"
// (%41 is "A"), name*1 gives "d.p" and name*2* gives "df" (%64 is "d"), so name becomes "Abd.pdf"
// although section 1 comes first in the line.
TEST(ContentTypeTest, Parse) {
  static const ParseCase kCases[] = {
      {"plain", "Content-Type: text/plain", true, "text", "plain", {}},
      {"trailing semicolon", "Content-Type: text/plain;", true, "text", "plain", {}},
      {"field name in any case, no blank", "content-TYPE:text/html", true, "text", "html", {}},
      {"case kept", "Content-Type: TEXT/Plain; Charset=UTF-8", true, "TEXT", "Plain",
       {{"Charset", "UTF-8"}}},
      {"quoted value and comment", "Content-Type: text/plain; charset=\"us-ascii\" (Plain text)",
       true, "text", "plain", {{"charset", "us-ascii"}}},
      {"blanks everywhere", "Content-Type:  text / plain ;  charset = utf-8 ;\tformat=\t flowed",
       true, "text", "plain", {{"charset", "utf-8"}, {"format", "flowed"}}},
      {"comments everywhere", "Content-Type: (c) text (d) / (e) plain (a (b) \"c)\" \\) d); x=1",
       true, "text", "plain", {{"x", "1"}}},
      {"quoted type", "Content-Type: \"text\"/\"plain\"", true, "text", "plain", {}},
      {"value with specials and escapes", "Content-Type: a/b; v=\"x;y=\\\"z\\\"\\\\\"; w=2",
       true, "a", "b", {{"v", "x;y=\"z\"\\"}, {"w", "2"}}},
      {"unterminated quote", "Content-Type: a/b; v=\"x y", true, "a", "b", {{"v", "x y"}}},
      {"only the first of a name", "Content-Type: a/b; n=1; N=2", true, "a", "b", {{"n", "1"}}},
      {"the first of each name, in order", "Content-Type: a/b; a=1; b=2; A=3; c=4; B=5; a=6; d=7",
       true, "a", "b", {{"a", "1"}, {"b", "2"}, {"c", "4"}, {"d", "7"}}},
      // A TAB belongs to the token it follows; a space does not.
      {"tab after subtype", "Content-Type: text/plain\t; charset=x", true, "text", "plain\t",
       {{"charset", "x"}}},
      {"space after subtype", "Content-Type: text/plain ; charset=x", true, "text", "plain",
       {{"charset", "x"}}},
      // Encoded words are taken whole, even with blanks inside.
      {"encoded word value", "Content-Type: a/b; name==?utf-8?Q?a b?=; x=y", true, "a", "b",
       {{"name", "=?utf-8?Q?a b?="}, {"x", "y"}}},
      {"encoded word cut at semicolon", "Content-Type: a/b; name==?utf-8?Q?a;b?=; x=y", true, "a",
       "b", {{"name", "=?utf-8?Q?a"}, {"x", "y"}}},
      {"folded and commented",
       "Content-Type: multipart/mixed; (first)  boundary=\"=_b 1\" (the boundary)  ;  x=y", true,
       "multipart", "mixed", {{"boundary", "=_b 1"}, {"x", "y"}}},

      // An unquoted value runs to the next ";" as readers take it; a malformed
      // parameter is passed over and the list goes on.
      {"parameter without =", "Content-Type: a/b; a=1; junk; b=2", true, "a", "b", {{"a", "1"}, {"b", "2"}}},
      {"blank instead of semicolon", "Content-Type: a/b; a=1 b=2", true, "a", "b", {{"a", "1 b=2"}}},
      {"missing value", "Content-Type: a/b; a=1; b=; c=3", true, "a", "b", {{"a", "1"}, {"c", "3"}}},
      {"value with bare =", "Content-Type: a/b; a=x=y; b=2", true, "a", "b", {{"a", "x=y"}, {"b", "2"}}},
      {"unquoted boundary with = and /", "Content-Type: multipart/mixed; boundary=----=_NextPart_000_/a.b  ; c=d",
       true, "multipart", "mixed", {{"boundary", "----=_NextPart_000_/a.b"}, {"c", "d"}}},
      {"empty parameters", "Content-Type: a/b;; ; a=1;;;b=2;", true, "a", "b", {{"a", "1"}, {"b", "2"}}},
      {"junk after a quoted value", "Content-Type: a/b; a=\"1\" x; b=2", true, "a", "b", {{"a", "1"}, {"b", "2"}}},
      {"comments stay in an unquoted value", "Content-Type: a/b; a=1 (c)(d); b=2", true, "a", "b",
       {{"a", "1 (c)(d)"}, {"b", "2"}}},
      // RFC 2231: charset and language dropped, %XX decoded, sections joined
      // in number order, the extended form wins over a plain one.
      {"extended value", "Content-Type: a/b; name*=utf-8'en'%2e%2e%2fx%20y.exe", true, "a", "b",
       {{"name", "../x y.exe"}}},
      {"sections", "Content-Type: a/b; name*1=\"d.p\"; name*0*=utf-8''%41b; name*2*=%64f", true, "a", "b",
       {{"name", "Abd.pdf"}}},
      {"extended wins over plain", "Content-Type: a/b; name=plain.txt; name*=''real.exe; x=1", true, "a",
       "b", {{"name", "real.exe"}, {"x", "1"}}},
      {"extended boundary", "Content-Type: multipart/mixed; boundary*=zz", true, "multipart", "mixed",
       {{"boundary", "zz"}}},
      {"a star without base is a plain name", "Content-Type: a/b; *=1", true, "a", "b", {{"*", "1"}}},
      {"unclosed comment", "Content-Type: a/b (open; a=1", true, "a", "b", {}},
      {"junk after subtype", "Content-Type: a/b x; a=1", true, "a", "b", {}},
      // Quotes alone make an empty token: that one parameter is dropped.
      {"empty quoted value", "Content-Type: a/b; a=\"\"; b=2", true, "a", "b", {{"b", "2"}}},
      {"empty quoted name", "Content-Type: a/b; \"\"=1; b=2", true, "a", "b", {{"b", "2"}}},

      {"type only", "Content-Type: text", false, nullptr, nullptr, {}},
      {"no slash", "Content-Type: text plain", false, nullptr, nullptr, {}},
      {"no subtype", "Content-Type: text/; a=1", false, nullptr, nullptr, {}},
      {"no type", "Content-Type: /plain", false, nullptr, nullptr, {}},
      {"empty quoted type", "Content-Type: \"\"/plain", false, nullptr, nullptr, {}},
      {"empty quoted subtype", "Content-Type: text/\"\"", false, nullptr, nullptr, {}},
      {"nothing after the colon", "Content-Type:", false, nullptr, nullptr, {}},
      {"blank before the colon", "Content-Type : text/plain", false, nullptr, nullptr, {}},
      {"another header", "Content-Transfer-Encoding: base64", false, nullptr, nullptr, {}},
      {"cut field name", "Content-Typ", false, nullptr, nullptr, {}},
  };
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<ContentType> record = ParseContentType(c.line);
    ASSERT_EQ(record.has_value(), c.parsed);
    // Refused lines have no record to look at, and their expected type and subtype are null
    // pointers that must not be compared with a string.
    if (!record) continue;
    EXPECT_EQ(record->type, c.type);
    EXPECT_EQ(record->subtype, c.subtype);
    EXPECT_EQ(ParamsOf(*record), c.params);
  }
  EXPECT_FALSE(ParseContentType(nullptr));
}

TEST(ContentTypeTest, LineEndsAtItsFirstNul) {
  // The explicit length of 51 keeps the bytes behind the NUL in the string. The parser gets only a
  // C string, so it sees "charset=us" and never reaches name=x.
  const std::string line("Content-Type: text/plain; charset=us\0-ascii; name=x", 51);
  std::optional<ContentType> record = ParseContentType(line.c_str());
  ASSERT_TRUE(record);
  EXPECT_EQ(ParamsOf(*record), (Params{{"charset", "us"}}));

  // Here the line ends after "te", before any slash, so there is no subtype and no record.
  EXPECT_FALSE(ParseContentType(std::string("Content-Type: te\0xt/plain", 25).c_str()));
}

// A record built by hand and the line it must give. This allows records the parser doesn't
// produce, such as one with an empty value.
struct FormatCase {
  const char* name;
  ContentType record;
  const char* line;  // nullptr: none
};

// A record whose type or subtype is empty gives no line at all, and a text that starts with a NUL
// counts as empty. An empty value is still written as "n=", without quotes, and the parser would
// drop that parameter when reading the line back.
TEST(ContentTypeTest, Format) {
  const FormatCase kCases[] = {
      {"bare", {"text", "plain", {}}, "Content-Type: text/plain"},
      {"parameters in order",
       {"multipart", "mixed", {{"x-zel-checked", "ok-1"}, {"boundary", "==_b"}, {"a", "two words"}}},
       "Content-Type: multipart/mixed; x-zel-checked=ok-1; boundary=\"==_b\"; a=\"two words\""},
      {"escapes", {"a", "b", {{"v", "say \"hi\"\\"}}}, "Content-Type: a/b; v=\"say \\\"hi\\\"\\\\\""},
      {"names and types quoted like values", {"a b", "c/d", {{"n;", "v"}}},
       "Content-Type: \"a b\"/\"c/d\"; \"n;\"=v"},
      {"case kept", {"TEXT", "Plain", {{"Charset", "UTF-8"}}}, "Content-Type: TEXT/Plain; Charset=UTF-8"},
      // An empty text writes nothing at all.
      {"empty value", {"a", "b", {{"n", ""}}}, "Content-Type: a/b; n="},
      {"fields end at a NUL", {"a", "b", {{"n", std::string("v\0w", 3)}}}, "Content-Type: a/b; n=v"},
      {"no type", {"", "plain", {}}, nullptr},
      {"no subtype", {"text", "", {{"a", "1"}}}, nullptr},
      {"type that is only a NUL", {std::string(1, '\0'), "plain", {}}, nullptr},
  };
  for (const FormatCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> line = FormatContentType(c.record);
    // A null expected line stands for no result. The assertion also keeps the comparison below
    // from using a null pointer.
    ASSERT_EQ(line.has_value(), c.line != nullptr);
    if (line) {
      EXPECT_EQ(*line, c.line);
    }
  }
}

// Every record the parser builds must come back unchanged from its own line,
// whatever bytes it holds: the formatter's quoting and the parser's token
// rules have to agree. Fragments over the bytes that matter are put into
// each position of a line.
TEST(ContentTypeTest, FormatThenParseGivesTheSameRecord) {
  // Eleven characters: one ordinary letter, the two blanks, and the characters that quote, escape,
  // open or close comments, or separate the pieces of a line.
  static const char kAlphabet[] = "x \t\"\\();=?/";
  // The fragment stands in turn as the type, a parameter name and a parameter value. In the last
  // two templates m=w follows it, so a fragment that swallows or hides the next parameter is tried
  // as well.
  static const char* const kTemplates[][2] = {
      {"Content-Type: ", "/b; n=v"},
      {"Content-Type: a/b; ", "=v; m=w"},
      {"Content-Type: a/b; n=", "; m=w"},
  };
  // Leaves out the NUL that ends the literal, which would otherwise cut lines short.
  const size_t letters = sizeof(kAlphabet) - 1;
  size_t parsedCount = 0;
  std::string fragment;
  for (size_t length = 0; length <= 5; ++length) {
    size_t total = 1;
    // There are 11 to the power of length fragments, from 1 for length 0 to 161051 for length 5.
    // Together that is 177156 fragments, each put into three templates.
    for (size_t i = 0; i < length; ++i) total *= letters;
    for (size_t n = 0; n < total; ++n) {
      fragment.clear();
      // Reads n as a number in base 11, lowest digit first, so each n below total gives a
      // different fragment. For length 2 and n = 13 the digits are 2 and 1, which gives a TAB and
      // then a space.
      for (size_t i = 0, rest = n; i < length; ++i, rest /= letters) fragment += kAlphabet[rest % letters];
      for (const auto& t : kTemplates) {
        const std::string line = t[0] + fragment + t[1];
        std::optional<ContentType> record = ParseContentType(line.c_str());
        // Many fragments make a line that is rightly refused, and those have nothing to compare.
        // The count of the others is checked at the end, because a parser that refused everything
        // would otherwise pass.
        if (!record) continue;
        ++parsedCount;
        std::optional<std::string> formatted = FormatContentType(*record);
        // A record from the parser has a non-empty type and subtype, so the formatter must always
        // give a line for it.
        ASSERT_TRUE(formatted) << line;
        // The formatted text may differ from the first line, for instance in blanks, comments or
        // quotes. Only the records have to be equal.
        std::optional<ContentType> again = ParseContentType(formatted->c_str());
        ASSERT_TRUE(again) << line << "\n" << *formatted;
        ASSERT_EQ(again->type, record->type) << line << "\n" << *formatted;
        ASSERT_EQ(again->subtype, record->subtype) << line << "\n" << *formatted;
        ASSERT_EQ(ParamsOf(*again), ParamsOf(*record)) << line << "\n" << *formatted;
      }
    }
  }
  EXPECT_GT(parsedCount, 10000u);  // the templates really exercise the parser
}

// GoogleTest makes a new fixture object for each test, so parameters removed or added in one test
// are back as below in the next.
class ContentTypeParamTest : public testing::Test {
 protected:
  // Built by hand: the parser keeps only the first of a name.
  ContentType record{"a", "b", {{"name", "first"}, {"Other", "o"}, {"NAME", "second"}}};
};

// The whole name has to match apart from case: neither the shorter "nam" nor the longer "names"
// finds "name". No match and a null name both give a null pointer.
TEST_F(ContentTypeParamTest, LookupTakesTheFirstMatchIgnoringCase) {
  EXPECT_STREQ(GetParam(record, "Name"), "first");
  EXPECT_STREQ(GetParam(record, "other"), "o");
  EXPECT_EQ(GetParam(record, "nam"), nullptr);
  EXPECT_EQ(GetParam(record, "names"), nullptr);
  EXPECT_EQ(GetParam(record, nullptr), nullptr);
}

// Asking for "NAME" removes name=first, because position decides and not the closer spelling. The
// second call then takes NAME=second, and the third finds nothing and returns false. The order of
// what is left doesn't change.
TEST_F(ContentTypeParamTest, RemoveTakesOnlyTheFirstMatch) {
  EXPECT_TRUE(RemoveParam(record, "NAME"));
  EXPECT_EQ(ParamsOf(record), (Params{{"Other", "o"}, {"NAME", "second"}}));
  EXPECT_TRUE(RemoveParam(record, "name"));
  EXPECT_FALSE(RemoveParam(record, "name"));
  EXPECT_EQ(ParamsOf(record), (Params{{"Other", "o"}}));
}

// A null name or value makes either call return false, and the list checked afterwards shows that
// nothing was added for it.
TEST_F(ContentTypeParamTest, AddAppendsAndPrependInsertsAtTheHead) {
  EXPECT_TRUE(AddParam(record, "last", "l"));
  EXPECT_TRUE(PrependParam(record, "x-zel-checked", "mark"));
  EXPECT_FALSE(AddParam(record, "n", nullptr));
  EXPECT_FALSE(PrependParam(record, nullptr, "v"));
  EXPECT_EQ(ParamsOf(record), (Params{{"x-zel-checked", "mark"},
                                      {"name", "first"},
                                      {"Other", "o"},
                                      {"NAME", "second"},
                                      {"last", "l"}}));
  // The result can be dereferenced without a check because this record has both a type and a
  // subtype. The line follows list order, so the prepended parameter comes right after the
  // subtype.
  EXPECT_EQ(*FormatContentType(record),
            "Content-Type: a/b; x-zel-checked=mark; name=first; Other=o; NAME=second; last=l");
}

TEST(ContentTypeTest, CreateCopiesBothOrGivesNone) {
  std::optional<ContentType> record = CreateContentType("multipart", "mixed");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->type, "multipart");
  EXPECT_EQ(record->subtype, "mixed");
  EXPECT_TRUE(record->params.empty());
  // One null argument is enough to get no record, even if the other is usable.
  EXPECT_FALSE(CreateContentType(nullptr, "mixed"));
  EXPECT_FALSE(CreateContentType("multipart", nullptr));
}

TEST(ContentTypeTest, EqualsIgnoreCaseFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(EqualsIgnoreCase("Multipart", "mULTIPART"));
  EXPECT_TRUE(EqualsIgnoreCase("", ""));
  // Tried in both orders, so that the comparison can't stop at the end of the shorter text and
  // call a prefix equal.
  EXPECT_FALSE(EqualsIgnoreCase("mixed", "mixe"));
  EXPECT_FALSE(EqualsIgnoreCase("mixe", "mixed"));
  // These two bytes are the upper and lower case of one letter in Latin-1 and differ only by 0x20,
  // yet they must stay different, since only A to Z are folded.
  EXPECT_FALSE(EqualsIgnoreCase("\xC4", "\xE4"));
  EXPECT_FALSE(EqualsIgnoreCase("[", "{"));  // 0x5B and 0x7B differ by the case bit only
  EXPECT_FALSE(EqualsIgnoreCase(nullptr, "a"));
}

}  // namespace
}  // namespace zel
