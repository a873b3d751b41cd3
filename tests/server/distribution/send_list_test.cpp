// Send-list building and the receiver look-up with off-duty buffering.
#include "server/distribution/send_list.h"

#include <gtest/gtest.h>

#include "distribution_fixture.h"
#include "server/distribution/matching.h"

namespace kestrova::testing {
namespace {

// Checks how group rows become numbered send rows, and how the look-up of one receiver decides
// between sending now, buffering and doing nothing. group() fills a row of SuppGrp, MakeSendList
// turns its slots into rows of distribution.Send, and rows() reads them back; other tests call
// GetSendParameters directly. That look-up can also add to distribution.Buffer, so one call can
// change the result of the next one in the same test. Receivers have to be added before the list
// is built. The duty results rest on the fixture's clock, which stands at Monday 2026-12-14 10:00
// until a test sets it.
class SendListTest : public DistributionTest {
 protected:
  // Every slot is written, the ones past the end of slots as "None", so nothing from an earlier
  // use of the same group row survives. With two pairs given, slots 0 and 1 get them and the rest
  // count for nothing.
  SuppGroupRow& group(int n, const std::string& name, const std::string& text,
                      std::vector<std::pair<std::string, std::string>> slots) {
    SuppGroupRow& g = s.distribution.SuppGrp(n);
    g.Name = name;
    g.Mess = text;
    for (int i = 0; i < kReceiverSlots; ++i) {
      g.RecvName[i] = i < static_cast<int>(slots.size()) ? slots[i].first : "None";
      g.RecvType[i] = i < static_cast<int>(slots.size()) ? slots[i].second : "None";
    }
    return g;
  }
  // "name/type" of every row in use, by row number.
  std::map<int, std::string> rows() const {
    // Keyed by row number, so a gap in the list shows as a missing key and a test can tell "row 2
    // only" from "row 1 only".
    std::map<int, std::string> out;
    for (int r = 1; r <= kSendListRows; ++r)
      if (s.distribution.Send(r).inUse()) out[r] = s.distribution.Send(r).Recv.Name + "/" + s.distribution.Send(r).Recv.Mess.str();
    return out;
  }
  int buffered() const {
    int n = 0;
    for (const auto& r : s.distribution.Buffer.rows) n += r.inUse() ? 1 : 0;
    return n;
  }
};

TEST_F(SendListTest, SlotCounting) {
  addReceiver(kRecvTypePhoneMO, "A");
  addReceiver(kRecvTypePhoneMO, "B");
  addReceiver(kRecvTypePhoneMO, "Off", {{"DutyTimeMon", v(0)}});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> slots;
    std::map<int, std::string> rows;
  };
  // A slot takes a row number unless its name is "None", whether or not the receiver can be sent
  // to. So {A, None, B} fills rows 1 and 2, while {Off, B} leaves row 1 empty and puts B in row 2.
  // In the last case the second A is a repeat of row 1 and leaves no row in use.
  const Case cases[] = {
      {"a None slot does not count", {{"A", "PhoneMO"}, {"None", "PhoneMO"}, {"B", "PhoneMO"}}, {{1, "A/t"}, {2, "B/t"}}},
      {"an off-duty receiver keeps its row empty", {{"Off", "PhoneMO"}, {"B", "PhoneMO"}}, {{2, "B/t"}}},
      {"an empty name is looked up and uses a number", {{"", "PhoneMO"}, {"A", "PhoneMO"}}, {{2, "A/t"}}},
      {"a name in other letter case is not found", {{"a", "PhoneMO"}, {"A", "PhoneMO"}}, {{2, "A/t"}}},
      {"a type word outside the six uses a number", {{"A", "Fax"}, {"B", "PhoneMO"}}, {{2, "B/t"}}},
      {"the same receiver twice in a group gets one row", {{"A", "PhoneMO"}, {"A", "PhoneMO"}}, {{1, "A/t"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.distribution.SuppGrp.clear();
    group(1, "G", "t", c.slots);
    // Each case needs a list built from nothing: the first leaves rows 1 and 2 in use, and the
    // second expects row 2 alone.
    MakeSendList(s);
    EXPECT_EQ(rows(), c.rows);
  }
}

TEST_F(SendListTest, EmptyGroupRowsContributeNothingAndRepeatsGoOnce) {
  addReceiver(kRecvTypePhoneMO, "A");
  addReceiver(kRecvTypeMailSMTP, "A");
  group(1, "G1", "down", {{"A", "PhoneMO"}});
  group(3, "G3", "down", {{"A", "PhoneMO"}, {"A", "MailSMTP"}});  // same text again; same name, other type
  group(4, "G4", "other", {{"A", "PhoneMO"}});                   // another text
  MakeSendList(s);
  // The unused group 2 takes no row numbers: G1 has row 1, G3 rows 2 and 3, G4 row 4. Row 2 has
  // the name, type and text of row 1 and is taken out, but the rows after it do not move up.
  EXPECT_EQ(rows(), (std::map<int, std::string>{{1, "A/down"}, {3, "A/down"}, {4, "A/other"}}));
  // The type is part of what makes a repeat, so the same name and text by mail still goes out.
  EXPECT_EQ(s.distribution.Send(3).Recv.Type, "MailSMTP");
  // The removed repeat keeps its other columns but is no longer in use.
  EXPECT_EQ(s.distribution.Send(2).Recv.Type, "");
  EXPECT_EQ(s.distribution.Send(2).Recv.Mess, "down");
}

TEST_F(SendListTest, SlotsBeyondTheHundredthGoOutInTheNextRoundAndAreStillBuffered) {
  const std::vector<std::string> types = {"PhoneDA", "PhoneMO", "PagerAlfa", "MailSMTP", "PopupNetSend"};
  for (const auto& t : types) addReceiver(t, "R" + t);
  addReceiver(kRecvTypePhoneMO, "Night", {{"DutyTimeMon", v(0)}, {"BufferMessages", v(true)}});
  // 21 groups of five slots make 105 rows, five more than one round holds. Each group has its own
  // text, because equal texts to the same receivers would be removed as repeats and the count
  // would not reach 100.
  for (int g = 1; g <= 21; ++g) {
    std::vector<std::pair<std::string, std::string>> slots;
    for (const auto& t : types) slots.emplace_back("R" + t, t);
    // Night takes the last slot of group 21, row 105, which lies beyond the first round.
    if (g == 21) slots[4] = {"Night", "PhoneMO"};
    group(g, "G" + std::to_string(g), "text " + std::to_string(g), slots);
  }
  // The text of row 1 to the receiver of row 1 again, in row 106: it goes out once.
  addReceiver(kRecvTypePhoneMO, "Extra");
  group(22, "G22", "text 1", {{"RPhoneDA", "PhoneDA"}, {"Extra", "PhoneMO"}});
  MakeSendList(s);
  EXPECT_EQ(rows().size(), 100u);
  // Row 100 is the fifth slot of group 20, so the round is cut exactly at a group's end.
  EXPECT_EQ(s.distribution.Send(100).Recv.Mess, "text 20");
  // The buffer is checked before NextSendRound: building the list looks up the slots past row 100
  // too, so an off-duty receiver there is buffered at once.
  ASSERT_EQ(buffered(), 1);
  EXPECT_EQ(s.distribution.Buffer(1).BufferRecv.Name, "Night");
  EXPECT_EQ(s.distribution.Buffer(1).BufferRecv.Mess, "text 21");

  // Rows 101 to 107 in the next round, as rows 1 to 7.
  ASSERT_TRUE(NextSendRound(s));
  // Row 5 is missing because slot 105 was Night, which is buffered. Row 6 is missing because slot
  // 106 repeats row 1 of the round before, so repeats are found across rounds. The gaps stay, and
  // Extra from slot 107 is in row 7.
  EXPECT_EQ(rows(), (std::map<int, std::string>{{1, "RPhoneDA/text 21"},
                                                {2, "RPhoneMO/text 21"},
                                                {3, "RPagerAlfa/text 21"},
                                                {4, "RMailSMTP/text 21"},
                                                {7, "Extra/text 1"}}));
  EXPECT_FALSE(NextSendRound(s));
  EXPECT_EQ(rows().size(), 5u) << "the last round stays as it was";
}

TEST_F(SendListTest, LookUpByType) {
  addReceiver(kRecvTypePhoneDA, "Da", {{"BufferMessages", v(true)}});
  // The delay is stored as text with blanks around it; the look-up has to give the number 15.
  addReceiver(kRecvTypePagerNum, "Num", {{"MoCalling", v(true)}, {"SendCode", v(",,123#")}, {"DelayTime", v(" 15 ")}});
  // A second server is filled in but switched off, so the operator must be "relay" alone and not
  // "relay;b".
  addReceiver(kRecvTypeMailSMTP, "Mail1", {{"MailServer1", v("relay")}, {"UseMailServer2", v(false)}, {"MailServer2", v("b")}});
  addReceiver(kRecvTypeMailSMTP, "Mail2", {{"MailServer1", v("relay")}, {"UseMailServer2", v(true)}, {"MailServer2", v("backup")}});
  addReceiver(kRecvTypePopupNetSend, "Pop", {{"WinAddress", v("duty")}});
  addReceiver(kRecvTypePhoneMO, "Off", {{"Enabled", v(false)}});
  struct Case {
    const char* name;
    std::string type, receiver, address, oper;
    bool buffer, sendNow;
  };
  // A disabled receiver still gets its address and operator filled in; sendNow alone holds it
  // back. The last case asks for a name that exists, but under another type, and gets empty
  // fields, since names are looked up per type.
  const Case cases[] = {
      {"dial-up phone", "PhoneDA", "Da", "+41790000Da", "Op-Da", true, true},
      {"numeric pager", "PagerNum", "Num", "07Num", "", false, true},
      {"mail with one server", "MailSMTP", "Mail1", "Mail1@example.com", "relay", false, true},
      {"mail with two servers", "MailSMTP", "Mail2", "Mail2@example.com", "relay;backup", false, true},
      {"popup", "PopupNetSend", "Pop", "duty", "", false, true},
      {"disabled receiver", "PhoneMO", "Off", "+41790000Off", "Op-Off", false, false},
      {"not in its table", "PhoneMO", "Da", "", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SendParameters p = GetSendParameters(s, "m", c.receiver, c.type);
    EXPECT_EQ(p.recv.Addr, c.address);
    EXPECT_EQ(p.recv.Oper, c.oper);
    EXPECT_EQ(p.bufferMessages, c.buffer);
    EXPECT_EQ(p.sendNow, c.sendNow);
  }
  const SendParameters num = GetSendParameters(s, "m", "Num", "PagerNum");
  EXPECT_TRUE(num.recv.PagerNumMoCall);
  EXPECT_EQ(num.recv.PagerNumCode, ",,123#");
  EXPECT_EQ(num.recv.PagerNumDelay, 15);
  // A name that is not found is an ordinary result and logs nothing, unlike the type word "None"
  // below, which is reported as an error.
  EXPECT_TRUE(errors().empty());

  const SendParameters none = GetSendParameters(s, "m", "Da", "None");
  EXPECT_FALSE(none.sendNow);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("(Module: GetSendParameters)"), std::string::npos);
}

TEST_F(SendListTest, DutyHoursOfTheReceiver) {
  // 262080 is 2^18 - 2^6, so bits 6 to 17 are set. Read as one bit per hour, 17:30 is the last
  // hour on duty and 18:00 the first one off, which is what the checks below expect.
  addReceiver(kRecvTypePhoneMO, "Day", {{"DutyTimeMon", v(262080)}});
  // The days on both sides of Sunday are set to zero, so a weekday counted one off in either
  // direction would fail.
  addReceiver(kRecvTypePhoneMO, "Sunday", {{"DutyTimeSun", v(kAllDay)}, {"DutyTimeMon", v(0)}, {"DutyTimeSat", v(0)}});
  clock.setLocal(2026, 12, 14, 17, 30);
  EXPECT_TRUE(GetSendParameters(s, "m", "Day", "PhoneMO").sendNow);
  clock.setLocal(2026, 12, 14, 18, 0);
  EXPECT_FALSE(GetSendParameters(s, "m", "Day", "PhoneMO").sendNow);
  EXPECT_FALSE(GetSendParameters(s, "m", "Sunday", "PhoneMO").sendNow);
  // The hour is the same as in the check before, so the weekday alone turns the answer for
  // Sunday's receiver.
  clock.setLocal(2026, 12, 13, 18, 0);
  EXPECT_TRUE(GetSendParameters(s, "m", "Sunday", "PhoneMO").sendNow);
}

TEST_F(SendListTest, Buffering) {
  // Tuesday gets a value of its own so that the copy of the duty hours in the buffer row can be
  // checked by day.
  addReceiver(kRecvTypePhoneMO, "Night", {{"DutyTimeMon", v(0)}, {"DutyTimeTue", v(7)}, {"BufferMessages", v(true)}});
  addReceiver(kRecvTypePhoneMO, "Keep", {{"DutyTimeMon", v(0)}, {"BufferMessages", v(false)}});
  addReceiver(kRecvTypeMailSMTP, "Mail", {{"DutyTimeMon", v(0)}});
  // Disabled is also off duty and set to buffer, which shows that being disabled wins and nothing
  // is kept for it.
  addReceiver(kRecvTypePhoneMO, "Disabled", {{"DutyTimeMon", v(0)}, {"BufferMessages", v(true)}, {"Enabled", v(false)}});

  EXPECT_FALSE(GetSendParameters(s, "first", "Night", "PhoneMO").sendNow);
  GetSendParameters(s, "second", "Night", "PhoneMO");
  GetSendParameters(s, "x", "Keep", "PhoneMO");
  GetSendParameters(s, "x", "Mail", "MailSMTP");
  GetSendParameters(s, "x", "Disabled", "PhoneMO");
  ASSERT_EQ(buffered(), 1) << "one waiting message per receiver";
  const BufferRow& r = s.distribution.Buffer(1);
  EXPECT_EQ(r.BufferRecv.Mess, "first");
  EXPECT_EQ(r.BufferRecv.Addr, "+41790000Night");
  EXPECT_EQ(r.BufferRecv.Oper, "Op-Night");
  // The duty hours are copied by day with Monday at index 0.
  EXPECT_EQ(r.BufferRecvDutyTime[1], 7);  // Tuesday
  EXPECT_EQ(formatDateTime(r.BufferRecvDateAdded), "2026-12-14 10:00:00");

  // This setting lifts the limit of one waiting message per receiver, so "second", refused above,
  // now goes into row 2.
  s.settings.BufferAllMessOffDuty = true;
  GetSendParameters(s, "second", "Night", "PhoneMO");
  EXPECT_EQ(buffered(), 2);
  EXPECT_EQ(s.distribution.Buffer(2).BufferRecv.Mess, "second");

  // Rows 1 and 2 are taken, so m3 to m50 fill the list to its 50 rows, each row having the number
  // of its text.
  for (int i = 3; i <= 50; ++i) {
    std::string text = "m";
    text += std::to_string(i);
    GetSendParameters(s, text, "Night", "PhoneMO");
  }
  EXPECT_EQ(buffered(), 50);
  // The messages refused so far, such as the first "second", are not counted as drops; a full list
  // is.
  EXPECT_TRUE(s.drops.counts.empty());
  GetSendParameters(s, "the 51st", "Night", "PhoneMO");
  EXPECT_EQ(buffered(), 50);
  // The message that finds the list full is the one lost; the last row is not overwritten.
  EXPECT_EQ(s.distribution.Buffer(50).BufferRecv.Mess, "m50");
  ASSERT_EQ(s.drops.counts.size(), 1u) << "a full buffer list reports its drop";
  EXPECT_EQ(s.drops.counts.begin()->second, 1u);
}

TEST_F(SendListTest, BufferDumpIsRewrittenAtEveryLookUp) {
  s.settings.DebugMode = "Filter Process";
  addReceiver(kRecvTypePagerNum, "Night", {{"DutyTimeMon", v(0)}, {"BufferMessages", v(true)}, {"SendCode", v("9#")}});
  GetSendParameters(s, "m", "Night", "PagerNum");
  GetSendParameters(s, "m", "Night", "PagerNum");
  // Two look-ups leave one block in the file, because each rewrites it, and one row in the block,
  // because the second message is refused while the first waits.
  EXPECT_EQ(file("Debug/BuffMess_List.txt"),
            "2026-12-14 10:00:00 ***** Buffer Messages List (Off Duty) *****\r\n\r\n"
            "BufferRecvName(1)=Night\r\nBufferRecvType(1)=PagerNum\r\nBufferRecvAddr(1)=07Night\r\n"
            "BufferRecvOper(1)=\r\nBufferRecvMess(1)=m\r\nBufferRecvPagerNumMoCall(1)=True\r\n"
            "BufferRecvPagerNumCode(1)=9#\r\nBufferRecvPagerNumDelay(1)=20\r\n"
            "BufferRecvDutyTimeMon(1)=0\r\nBufferRecvDutyTimeTue(1)=16777215\r\nBufferRecvDutyTimeWed(1)=16777215\r\n"
            "BufferRecvDutyTimeThu(1)=16777215\r\nBufferRecvDutyTimeFri(1)=16777215\r\nBufferRecvDutyTimeSat(1)=16777215\r\n"
            "BufferRecvDutyTimeSun(1)=16777215\r\nBufferRecvDateAdded(1)=2026-12-14 10:00:00\r\n\r\n\r\n");
}

TEST_F(SendListTest, SendListDump) {
  s.settings.DebugMode = "Debug All";
  addReceiver(kRecvTypePhoneMO, "A");
  group(1, "G", "t", {{"A", "PhoneMO"}});
  MakeSendList(s);
  // With no held groups the second dump is a header without rows.
  s.distribution.HqSuppGrp.clear();
  MakeSendList_Hq(s);
  // Unlike the buffer dump, this file is appended to: both lists follow each other in the order of
  // the calls.
  EXPECT_EQ(file("Debug/Filter_Process.txt"),
            "2026-12-14 10:00:00 ***** Send List *****\r\n\r\n"
            "RecvName(1)=A\r\nRecvType(1)=PhoneMO\r\nRecvAddr(1)=+41790000A\r\nRecvOper(1)=Op-A\r\nRecvMess(1)=t\r\n"
            "RecvBuffMess(1)=False\r\nRecvPagerNumMoCall(1)=False\r\nRecvPagerNumCode(1)=\r\nRecvPagerNumDelay(1)=0\r\n"
            "\r\n\r\n"
            "2026-12-14 10:00:00 ***** Send List - Hold Queue *****\r\n\r\n\r\n");
}

TEST_F(SendListTest, NotSentTraceSaysWhyAReceiverOfAPassingGroupGotNothing) {
  s.settings.DebugMode = "Filter Process";
  addReceiver(kRecvTypeMailSMTP, "Day");
  addReceiver(kRecvTypeMailSMTP, "Night", {{"DutyTimeMon", v(0)}});
  addReceiver(kRecvTypeMailSMTP, "Off", {{"Enabled", v(false)}});
  addReceiver(kRecvTypePhoneMO, "Pager", {{"DutyTimeMon", v(0)}, {"BufferMessages", v(true)}});
  // The send list of every case: "Day" in row 1; the second slot counts row 2.
  const std::string sendList =
      "2026-12-14 10:00:00 ***** Send List *****\r\n\r\n"
      "RecvName(1)=Day\r\nRecvType(1)=MailSMTP\r\nRecvAddr(1)=Day@example.com\r\nRecvOper(1)=mail1\r\n"
      "RecvMess(1)=t\r\nRecvBuffMess(1)=False\r\nRecvPagerNumMoCall(1)=False\r\nRecvPagerNumCode(1)=\r\n"
      "RecvPagerNumDelay(1)=0\r\n\r\n\r\n";
  struct Case {
    const char* name;
    std::pair<std::string, std::string> slot;
    std::string why;  // empty: the receiver got its row, and no line follows the send list
  };
  // The order of the cases matters: the buffer is not emptied between them, so the message kept
  // for Pager in one case is the reason for the refusal in the next.
  const Case cases[] = {
      {"a receiver that gets the text in row 1 already: no line", {"Day", "MailSMTP"}, ""},
      {"a mail receiver off duty", {"Night", "MailSMTP"}, "Night (MailSMTP), group NOC: off duty at this hour; nothing is kept for later"},
      {"a disabled receiver", {"Off", "MailSMTP"}, "Off (MailSMTP), group NOC: disabled"},
      {"a receiver off duty that keeps its messages",
       {"Pager", "PhoneMO"},
       "Pager (PhoneMO), group NOC: off duty at this hour; kept in the off-duty buffer list for its next hour on duty"},
      // The message of the case before still waits.
      {"a second message to it while one waits",
       {"Pager", "PhoneMO"},
       "Pager (PhoneMO), group NOC: off duty at this hour; not kept, an earlier message waits for it in the off-duty "
       "buffer list"},
      {"a name not in its table", {"Nobody", "MailSMTP"}, "Nobody (MailSMTP), group NOC: no receiver of this name and type"},
      {"a type word outside the six", {"Day", "Fax"}, "Day (Fax), group NOC: its look-up failed (the event log has the error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trace is appended to, so without this the text of the case before would come first and
    // the exact comparison would fail.
    std::filesystem::remove(dir.path() / "Debug" / "Filter_Process.txt");
    s.distribution.SuppGrp.clear();
    group(1, "NOC", "t", {{"Day", "MailSMTP"}, c.slot});
    MakeSendList(s);
    // The number in RecvNotSent(2) is the row that the second slot counted. When there is nothing
    // to explain, the header is left out as well.
    const std::string expected =
        c.why.empty() ? sendList
                      : sendList + "2026-12-14 10:00:00 ***** Receivers Not Sent To *****\r\n\r\nRecvNotSent(2)=" + c.why +
                            "\r\n\r\n\r\n";
    EXPECT_EQ(file("Debug/Filter_Process.txt"), expected);
  }

  // The hold queue's receivers, under a header of their own; without the debug mode, no trace.
  s.distribution.HqSuppGrp.clear();
  // Filled by hand because group() writes to SuppGrp, not to the hold queue's groups.
  SuppGroupRow& held = s.distribution.HqSuppGrp(1);
  held.Name = "NOC";
  held.Mess = "held";
  held.RecvName = {"Night", "None", "None", "None", "None"};
  held.RecvType = {"MailSMTP", "None", "None", "None", "None"};
  MakeSendList_Hq(s);
  // A search and not an exact comparison, since the file still holds the blocks of the last case.
  EXPECT_NE(file("Debug/Filter_Process.txt")
                .find("2026-12-14 10:00:00 ***** Receivers Not Sent To - Hold Queue *****\r\n\r\n"
                      "RecvNotSent(1)=Night (MailSMTP), group NOC: off duty at this hour; nothing is kept for later\r\n"),
            std::string::npos);
  s.settings.DebugMode = "No Debug";
  // Removed first, so that a missing file afterwards proves that this call wrote nothing.
  std::filesystem::remove(dir.path() / "Debug" / "Filter_Process.txt");
  MakeSendList_Hq(s);
  EXPECT_FALSE(exists("Debug/Filter_Process.txt"));
}

}  // namespace
}  // namespace kestrova::testing
