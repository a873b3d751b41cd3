/*
 * Feeds the raw bytes of three alarm panel formats to the cutting and parsing functions and
 * compares what comes back. For two of the formats a cutter takes pieces off the front of a
 * receive buffer and leaves an unfinished end there, and a parser or converter then works on the
 * text. Nokia rows go one step further: raises and clears of one batch are weighed against each
 * other before they become events. The larger tests walk a table of cases, and SCOPED_TRACE puts
 * the case name into each failure.
 */
#include "server/intake/panel_records.h"

#include <gtest/gtest.h>

#include "server/intake/panel_builders.h"

namespace kestrova {
namespace {

using testing::cerberusRecord;
using testing::nokiaRecord;
using testing::tecomaLine;

// A blank among the first 16 characters ends the node; otherwise the node is cut at 15 characters
// and nothing is lost. "ABCDEFGHIJKLMNOPQRST rest of it" has its first blank at position 21, so
// the message starts with "PQRST".
TEST(CerberusRecord, NameFieldSplitsIntoNodeAndMessage) {
  struct Case {
    const char* name;
    std::string nameField;
    std::string node, message;
  } const cases[] = {
      {"first word is the node, the rest trimmed is the message", "ROUTER7   Fire alarm floor 2  ", "ROUTER7",
       "Fire alarm floor 2"},
      {"no blank in the first 16 characters: 15-character node", "ABCDEFGHIJKLMNOPQRST rest of it", "ABCDEFGHIJKLMNO",
       "PQRST rest of it"},
      {"blank right after 15 characters still ends the node", "ABCDEFGHIJKLMNO Door open", "ABCDEFGHIJKLMNO",
       "Door open"},
      {"blank at the first position: no node", " Smoke detector 12", "", "Smoke detector 12"},
      {"TAB in the message becomes a blank", "PANEL2 Zone\t4", "PANEL2", "Zone 4"},
      {"empty name field: no node, no message", "", "", ""},
      {"bytes that are not UTF-8 read as Windows-1252", "GATE\xE9 Porte ouverte", "GATE\xC3\xA9", "Porte ouverte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string record = cerberusRecord(c.nameField);
    // 189 filler digits, 41 characters of name field, 15 of end mark, filler up to 257 and CR LF
    // make 259. With another length the comparisons below would mean nothing, so the test stops
    // here.
    ASSERT_EQ(record.size(), kCerberusRecordLength);
    const PanelEvent e = parseCerberusRecord(record);
    // No case supplies a priority; the parser gives each of these records the same one.
    EXPECT_EQ(e.priority, "1 - Critical");
    EXPECT_EQ(e.nodeName, c.node);
    EXPECT_EQ(e.message, c.message);
  }
}

// Fields arrive padded with blanks to their column width, "Major" to 15 characters, and two of
// them also have leading blanks. Neither may reach the row.
TEST(NokiaRecord, FieldsAtFixedColumnsAreTrimmed) {
  const NokiaRow row = parseNokiaRecord(nokiaRecord("  BSC-12  ", "  Link down to BTS 4 ", "Major", "Cleared"));
  EXPECT_EQ(row, (NokiaRow{"BSC-12", "Link down to BTS 4", "Major", "Cleared"}));
}

// A record is 204 characters, but its piece also shows the character that follows, which stays in
// the buffer too. So a + "xx" + b gives a + "x", then "xx" as garbage, then b whole. A CR at the
// end is held back because it may be the first half of the CR LF that begins a record.
TEST(NokiaRecord, CuttingFindsRecordsAndSkipsGarbageToTheNextCrLf) {
  const std::string a = nokiaRecord("A", "text a", "Minor");
  const std::string b = nokiaRecord("B", "text b", "Minor");
  struct Case {
    const char* name;
    std::string buffer;
    std::vector<std::pair<NokiaPiece::Kind, std::string>> pieces;
    std::string rest;
  } const cases[] = {
      {"a record still arriving is not cut", a.substr(0, 190), {}, a.substr(0, 190)},
      {"a record takes the next character, which also begins the buffer", a + b,
       {{NokiaPiece::Kind::Record, a + "\r"}, {NokiaPiece::Kind::Record, b}}, ""},
      {"a CR LF before position 185 belongs to the record",
       a.substr(0, 100) + "\r\n" + a.substr(102), {{NokiaPiece::Kind::Record, a.substr(0, 100) + "\r\n" + a.substr(102)}},
       ""},
      {"noise before a record is skipped alone", "line noise" + a,
       {{NokiaPiece::Kind::Garbage, "line noise"}, {NokiaPiece::Kind::Record, a}}, ""},
      {"noise between records is skipped alone", a + "xx" + b,
       {{NokiaPiece::Kind::Record, a + "x"}, {NokiaPiece::Kind::Garbage, "xx"}, {NokiaPiece::Kind::Record, b}}, ""},
      {"noise without CR LF goes, a CR at the end stays", "noise\r", {{NokiaPiece::Kind::Garbage, "noise"}}, "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cutter shortens the buffer it is given, so it gets a copy of the constant case.
    std::string buffer = c.buffer;
    std::vector<std::pair<NokiaPiece::Kind, std::string>> got;
    while (auto p = cutNokiaPiece(buffer)) got.emplace_back(p->kind, p->text);
    EXPECT_EQ(got, c.pieces);
    // The rest matters as much as the pieces: 190 characters of a record must stay, so that the
    // last 14 can still join them.
    EXPECT_EQ(buffer, c.rest);
  }
}

// The rows of one call are judged together. A clear removes one earlier raise with the same node
// and text, and becomes an event itself when it finds none. Two equal raises and one clear
// therefore leave one raise.
TEST(NokiaRecord, RowsBecomeEvents) {
  using R = NokiaRow;
  using E = PanelEvent;
  struct Case {
    const char* name;
    std::vector<R> rows;
    std::vector<E> events;
    // Node names of rows that could not be split, such as the NMF001 row without a comma. A row
    // with an empty node is dropped without an entry here.
    std::vector<std::string> bad;
  } const cases[] = {
      {"raise: priority word to text, word after the comma", {R{"N1", "Fan failure", "Critical", ""}},
       {E{"1 - Critical", "N1", "Fan failure,Critical"}}, {}},
      {"each priority word",
       {R{"N", "a", "Major", ""}, R{"N", "b", "Minor", ""}, R{"N", "c", "Warning", ""}},
       {E{"2 - Major", "N", "a,Major"}, E{"3 - Minor", "N", "b,Minor"}, E{"4 - Warning", "N", "c,Warning"}}, {}},
      {"raise and its clear in the same check: no event",
       {R{"N1", "Fan failure", "Major", ""}, R{"N1", "Fan failure", "Major", "Cleared"}}, {}, {}},
      {"a clear alone: normal priority, Cleared after the comma", {R{"N1", "Fan failure", "Major", "Cleared"}},
       {E{"5 - Normal", "N1", "Fan failure,Cleared"}}, {}},
      {"a clear cancels only the first open raise",
       {R{"N1", "T", "Major", ""}, R{"N1", "T", "Major", ""}, R{"N1", "T", "Major", "Cleared"}},
       {E{"2 - Major", "N1", "T,Major"}}, {}},
      {"a clear of another node cancels nothing",
       {R{"N1", "T", "Major", ""}, R{"N2", "T", "Major", "Cleared"}},
       {E{"2 - Major", "N1", "T,Major"}, E{"5 - Normal", "N2", "T,Cleared"}}, {}},
      {"informational raise: nothing after the comma", {R{"N1", "Door opened", "Informational", ""}},
       {E{"5 - Normal", "N1", "Door opened,"}}, {}},
      {"unknown priority word: minor", {R{"N1", "Odd", "Indeterminate", ""}},
       {E{"3 - Minor", "N1", "Odd,Indeterminate"}}, {}},
      {"NMF001 row: node and text from the two sides of the comma",
       {R{"NMF001-MGR", "  RNC-4 , Cell 17 out of service", "Major", ""}},
       {E{"2 - Major", "RNC-4", "Cell 17 out of service,Major"}}, {}},
      {"NMF001 row without a comma is skipped alone",
       {R{"N1", "a", "Minor", ""}, R{"NMF001-MGR", "no comma here", "Major", ""}, R{"N2", "b", "Minor", ""}},
       {E{"3 - Minor", "N1", "a,Minor"}, E{"3 - Minor", "N2", "b,Minor"}}, {"NMF001-MGR"}},
      {"node name in the text goes with the character after it", {R{"RTR1", "RTR1: fan failure", "Minor", ""}},
       {E{"3 - Minor", "RTR1", " fan failure,Minor"}}, {}},
      {"rows without a node make no event", {R{"", "text", "Major", ""}}, {}, {}},
      {"TAB in the text becomes a blank", {R{"N1", "a\tb", "Minor", ""}}, {E{"3 - Minor", "N1", "a b,Minor"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NokiaEvents got = nokiaRowsToEvents(c.rows);
    EXPECT_EQ(got.events, c.events);
    EXPECT_EQ(got.bad, c.bad);
  }
}

// UTF-8 has to be recognised before single bytes are mapped: its Ä is C3 84, and 84 alone reads as
// ä. In other text the Swedish letters come from CP437, while 80 gives the € of Windows-1252 and
// not the Ç of CP437.
TEST(TecomaLine, TextFromCharacter23Cleaned) {
  struct Case {
    const char* name;
    std::string line;
    std::string text;
  } const cases[] = {
      {"runs of blanks become one, ends trimmed, LF gone", "2024-03-15 10:00:00 Z1   Larm   sektion  3   \n",
       "Larm sektion 3"},
      {"CP437 letters", "2024-03-15 10:00:00 Z1\x99\x94\x8f\x86\x8e\x84 brand\n", "ÖöÅåÄä brand"},
      {"CP437 Ä and ä in words", "2024-03-15 10:00:00 Z1Fl\x84kt \x8Ende\n", "Fläkt Ände"},
      {"other bytes read as Windows-1252", "2024-03-15 10:00:00 Z1Kosten \x80 5\n", "Kosten € 5"},
      {"UTF-8 text is kept", "2024-03-15 10:00:00 Z1Fläkt Ände\n", "Fläkt Ände"},
      {"CR LF ending: the CR stays", tecomaLine("Door open"), "Door open\r"},
      {"shorter than 23 characters: no text", "short\n", ""},
      {"exactly 22 characters and LF: no text", "2024-03-15 10:00:00 Z1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the last case the LF is itself character 23, so nothing remains once it is removed.
    EXPECT_EQ(convertTecomaText(c.line), c.text);
  }
}

TEST(TecomaLine, CuttingTakesOneLineWithItsLf) {
  std::string buffer = "first\nsecond\nthird";
  EXPECT_EQ(cutTecomaLine(buffer), "first\n");
  EXPECT_EQ(cutTecomaLine(buffer), "second\n");
  // Without an LF the line is not complete: nothing is returned, and "third" stays for the bytes
  // still to come.
  EXPECT_EQ(cutTecomaLine(buffer), std::nullopt);
  EXPECT_EQ(buffer, "third");
}

}  // namespace
}  // namespace kestrova
