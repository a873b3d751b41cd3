/*
 * Checks the SNMP v1 and v2c message codec in both directions, on recorded datagrams and on
 * messages made here. The captured table feeds three tests: decoding compared with a text form,
 * re-encoding compared with the recorded bytes, and refusal of shortened copies. Hand-made input
 * comes from nested hex builders that compute lengths from the inside out, so one element can be
 * wrong while its surroundings stay well formed. Later tests start from Message objects, from the
 * response and notification builders, and from value text. The tests share constant tables and
 * helpers but no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "platform/snmp/errors.h"
#include "platform/snmp/message.h"
#include "platform/snmp/snmp_test_util.h"

namespace kestrova::snmp {
namespace {

using test::describe;
using test::fixture;
using test::fromHex;
using test::toHex;

// ---- Messages of the real net-snmp tools (tests/data/snmp/capture.sh made them) ----

struct CapturedCase {
  // Key handed to fixture() to load the datagram, and the trace label that names the case when a
  // check fails.
  const char* file;
  const char* tool;  // the command line that sent it
  // Must match describe() character for character: a header line, then one line per binding, with
  // no newline after the last one.
  std::string expected;
};

// In the header line, the pair after the id is the two integers that follow the request-id. They
// are 0/0 in plain requests, but a GetBulkRequest reuses the slots, so 1/10 there means one
// non-repeater and ten repetitions. The SNMPv1 Trap has neither an id nor that pair; its header
// shows enterprise, agent, generic, specific and time instead. An entry added here is picked up by
// the three tests that loop over the table, so it needs a fixture of the same name.
const CapturedCase kCaptured[] = {
    {"get_v1", "snmpget -v1 -c public 1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.3.0",
     "v1 \"public\" GetRequest id=1634194774 0/0\n"
     "1.3.6.1.2.1.1.1.0 NULL\n"
     "1.3.6.1.2.1.1.3.0 NULL"},
    {"get_v2c", "snmpget -v2c -c public sysDescr.0 RunState.0",
     "v2c \"public\" GetRequest id=94423644 0/0\n"
     "1.3.6.1.2.1.1.1.0 NULL\n"
     "1.3.6.1.4.1.6813.1.10.1.1.1.0 NULL"},
    {"getnext_v1", "snmpgetnext -v1 -c public 1.3.6.1.2.1.1",
     "v1 \"public\" GetNextRequest id=1553826078 0/0\n"
     "1.3.6.1.2.1.1 NULL"},
    {"getnext_v2c", "snmpgetnext -v2c -c public 1.3.6.1.4.1.6813.1.10",
     "v2c \"public\" GetNextRequest id=1276463701 0/0\n"
     "1.3.6.1.4.1.6813.1.10 NULL"},
    {"getbulk_v2c", "snmpbulkget -v2c -Cn1 -Cr10: non-repeaters and max-repetitions in the error fields",
     "v2c \"public\" GetBulkRequest id=1307987073 1/10\n"
     "1.3.6.1.2.1.1.3 NULL\n"
     "1.3.6.1.2.1.1 NULL"},
    {"set_v1", "snmpset -v1 -c private RunState.0 i 2",
     "v1 \"private\" SetRequest id=2084986043 0/0\n"
     "1.3.6.1.4.1.6813.1.10.1.1.1.0 INTEGER 2"},
    {"set_v2c", "snmpset -v2c with the types s i a o t u x (u 4294967295 has the leading zero byte)",
     "v2c \"private\" SetRequest id=614467206 0/0\n"
     "1.3.6.1.2.1.1.5.0 OCTET STRING \"nms-01\"\n"
     "1.3.6.1.4.1.6813.1.10.1.2.1.0 INTEGER 1\n"
     "1.3.6.1.2.1.4.20.1.1.0 IpAddress 10.1.2.3\n"
     "1.3.6.1.2.1.1.2.0 OBJECT IDENTIFIER 1.3.6.1.4.1.6813.1.10\n"
     "1.3.6.1.2.1.1.3.0 TimeTicks 9000\n"
     "1.3.6.1.2.1.2.2.1.5.1 Gauge32 4294967295\n"
     "1.3.6.1.2.1.1.4.0 OCTET STRING \"\\x00\\xff\\x80\""},
    {"trap_v1", "snmptrap -v1 enterprise-specific trap 6/1 from agent 127.0.0.2",
     "v1 \"public\" Trap enterprise=1.3.6.1.4.1.6813.1.10.2 agent=127.0.0.2 generic=6 specific=1 time=12345\n"
     "1.3.6.1.4.1.6813.1.10.1.3.1 OCTET STRING \"Duty desk\"\n"
     "1.3.6.1.4.1.6813.1.10.1.3.3 INTEGER 2\n"
     "1.3.6.1.4.1.6813.1.10.1.3.4 INTEGER -1"},
    {"trap_v1_cold", "snmptrap -v1 coldStart with the largest time stamp and no bindings",
     "v1 \"public\" Trap enterprise=1.3.6.1.4.1.9 agent=10.20.30.40 generic=0 specific=0 time=4294967295"},
    {"trap_v2c", "snmptrap -v2c with every type the tool sends, Opaque as net-snmp wraps U and F",
     "v2c \"public\" SNMPv2-Trap id=1079610414 0/0\n"
     "1.3.6.1.2.1.1.3.0 TimeTicks 4200\n"
     "1.3.6.1.6.3.1.1.4.1.0 OBJECT IDENTIFIER 1.3.6.1.4.1.6813.1.10.2.0.1\n"
     "1.3.6.1.6.3.18.1.3.0 IpAddress 192.0.2.7\n"
     "1.3.6.1.4.1.6813.1.10.1.3.1 OCTET STRING \"Duty desk\"\n"
     "1.3.6.1.4.1.6813.1.10.1.3.4 INTEGER -2147483648\n"
     "1.3.6.1.2.1.2.2.1.10.1 Counter32 4000000000\n"
     "1.3.6.1.2.1.31.1.1.1.6.1 Counter64 18446744073709551615\n"
     "1.3.6.1.2.1.2.2.1.5.1 Gauge32 128\n"
     "1.3.6.1.2.1.1.3.0 TimeTicks 0\n"
     "1.3.6.1.2.1.1.2.0 OBJECT IDENTIFIER 0.0\n"
     "1.3.6.1.4.1.2021.1.1 Opaque 9F 7B 01 05\n"
     "1.3.6.1.4.1.2021.1.2 Opaque 9F 78 04 3F C0 00 00\n"
     "1.3.6.1.4.1.2021.1.3 NULL"},
    {"inform_v2c", "snmpinform -v2c coldStart with sysName",
     "v2c \"public\" InformRequest id=651025226 0/0\n"
     "1.3.6.1.2.1.1.3.0 TimeTicks 100\n"
     "1.3.6.1.6.3.1.1.4.1.0 OBJECT IDENTIFIER 1.3.6.1.6.3.1.1.5.1\n"
     "1.3.6.1.2.1.1.5.0 OCTET STRING \"kestrova-test\""},
    {"response_v2c", "snmptrapd's answer to that inform",
     "v2c \"public\" Response id=651025226 0/0\n"
     "1.3.6.1.2.1.1.3.0 TimeTicks 100\n"
     "1.3.6.1.6.3.1.1.4.1.0 OBJECT IDENTIFIER 1.3.6.1.6.3.1.1.5.1\n"
     "1.3.6.1.2.1.1.5.0 OCTET STRING \"kestrova-test\""},
};

// Compares one rendered string instead of single fields, so a failure shows the whole message
// beside the expected one. A wrong field, a lost binding and a changed order all show up as a text
// difference.
TEST(SnmpCodecTest, DecodesEveryCapturedMessageFieldByField) {
  for (const auto& c : kCaptured) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.tool);
    const Bytes wire = fixture(c.file);
    // Stops on an empty fixture with a clear failure, before the decoder reports it as a malformed
    // message. An ASSERT also leaves the whole test, so later entries are not tried after it
    // fails.
    ASSERT_FALSE(wire.empty());
    auto m = decodeMessage(wire);
    ASSERT_TRUE(m.ok()) << m.error().description;
    EXPECT_EQ(describe(*m), c.expected);
  }
}

// Complements the field comparison: a detail that describe() does not print, such as the width of
// a length field, still has to come back as the same bytes.
TEST(SnmpCodecTest, ReencodesEveryCapturedMessageToTheSameBytes) {
  // net-snmp encodes canonically too, so our encoding of what we decoded is the captured datagram.
  for (const auto& c : kCaptured) {
    SCOPED_TRACE(c.file);
    const Bytes wire = fixture(c.file);
    auto m = decodeMessage(wire);
    ASSERT_TRUE(m.ok()) << m.error().description;
    auto again = encodeMessage(*m);
    ASSERT_TRUE(again.ok()) << again.error().description;
    // Compares hex text instead of the byte vectors so that a mismatch prints as readable digits.
    EXPECT_EQ(toHex(*again), toHex(wire));
  }
}

// Cuts the datagram at each length from 0 to size - 1. The outer element then announces more bytes
// than are present, or its own header is incomplete, so no prefix may pass for a shorter message.
// An empty fixture would give zero rounds here; the field-by-field test is the one that rules that
// out.
TEST(SnmpCodecTest, EveryTruncationOfACapturedMessageIsRefused) {
  for (const auto& c : kCaptured) {
    SCOPED_TRACE(c.file);
    const Bytes wire = fixture(c.file);
    for (std::size_t n = 0; n < wire.size(); ++n) {
      // A copy of exactly n bytes, so the sanitizer sees any read past them.
      const Bytes cut(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(n));
      auto m = decodeMessage(cut);
      ASSERT_FALSE(m.ok()) << "accepted the first " << n << " bytes";
      // The error number is checked too, so a cut has to be reported as malformed and not, for
      // example, as an unsupported version.
      EXPECT_EQ(m.error().number, kMalformed) << n;
    }
  }
}

// ---- Values: canonical encoding and round trip of every type ----

struct ValueCase {
  const char* name;
  Value value;
  // Lower-case digits, because the text is compared directly with the output of toHex().
  std::string tlv;  // hex of the value's element as it must appear on the wire
};

// Here byte is two hex digits and n counts bytes, not characters: repeatHex("61", 127) gives 254
// characters.
std::string repeatHex(const std::string& byte, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += byte;
  return out;
}

// Builders of hand-made messages in hex; every length is computed, so a case spells only its fault.
std::string hex(const std::string& text) { return toHex(Bytes(text.begin(), text.end())); }

// Wraps hex content in a tag and a computed length. Two digits make a byte, so content must have
// an even number of digits, and n is half its size. Up to 127 bytes the length is a single byte;
// from 128 it is 81 and one byte; from 256 it is 82 and two bytes, high byte first. So 5 bytes
// give 05, 200 give 81c8 and 300 give 82012c. Two length bytes reach to 65535, which bounds the
// content a caller may pass.
std::string tlv(const std::string& tag, const std::string& content) {
  const std::size_t n = content.size() / 2;
  std::string length;
  if (n < 0x80) length = toHex({static_cast<std::uint8_t>(n)});
  else if (n < 0x100) length = "81" + toHex({static_cast<std::uint8_t>(n)});
  else length = "82" + toHex({static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)});
  return tag + length + content;
}

// Both arguments are complete elements with their own tag and length. Cases that need too few or
// too many elements in a binding call tlv("30", ...) directly.
std::string binding(const std::string& name, const std::string& value) { return tlv("30", name + value); }
// Puts request-id 1, error-status 0 and error-index 0 before the list. The list must already carry
// its own sequence header. Cases that alter one of the three integers, or that build an SNMPv1
// trap with its different fields, spell out the PDU with tlv() instead.
std::string pdu(const std::string& tag, const std::string& list) { return tlv(tag, "020101" "020100" "020100" + list); }
// Takes the version and the community as ready elements so that a case can replace either with
// something ill-formed. On the wire version 020100 is SNMPv1 and 020101 is SNMPv2c.
std::string message(const std::string& version, const std::string& community, const std::string& pduTlv) {
  return tlv("30", version + community + pduTlv);
}
// An SNMPv2c Response with one binding list.
std::string response(const std::string& bindings) { return message("020101", "0406" + hex("public"), pdu("a2", tlv("30", bindings))); }

// Builds the identifier with the longest encoding the limits allow. The first two arcs are set to
// 1.3 because they share one sub-identifier, 40 * 1 + 3 = 43 (2b); the other 126 hold 2^32 - 1 and
// take five bytes each. The content is 1 + 126 * 5 = 631 bytes, hence the length 820277 in the
// table that uses it.
Oid longestOid() {
  std::vector<std::uint32_t> arcs(Oid::kMaxArcs, 0xFFFFFFFFu);
  arcs[0] = 1;
  arcs[1] = 3;
  return Oid::fromArcs(arcs).take();
}

// Works on both directions at once: the encoder must give exactly the listed bytes, and the
// decoder must turn them back into an equal message. Checking the bytes matters because an encoder
// and a decoder with the same mistake would still agree with each other.
TEST(SnmpCodecTest, EncodesEveryValueTypeCanonicallyAndDecodesItBack) {
  // Integers use the fewest bytes that keep the sign. 128 is 0080 because a lone 80 reads as -128,
  // and the unsigned types follow the same rule, so a 32-bit value may take five bytes and a
  // 64-bit one nine. Identifiers use base 128 with the high bit set on all but the last byte: 6813
  // = 53 * 128 + 29 gives b5 1d. Under 2.999 the joined value is 80 + 999 = 1079 = 8 * 128 + 55,
  // which gives 88 37.
  const ValueCase cases[] = {
      {"INTEGER 0 is one zero byte", Value::integer(0), "020100"},
      {"INTEGER 127 fits one byte", Value::integer(127), "02017f"},
      {"INTEGER 128 needs a zero byte before the high bit", Value::integer(128), "02020080"},
      {"INTEGER -1 is one byte", Value::integer(-1), "0201ff"},
      {"INTEGER -128 is one byte", Value::integer(-128), "020180"},
      {"INTEGER -129 needs two", Value::integer(-129), "0202ff7f"},
      {"INTEGER largest", Value::integer(2147483647), "02047fffffff"},
      {"INTEGER smallest", Value::integer(-2147483647 - 1), "020480000000"},
      {"OCTET STRING empty", Value::octetString(""), "0400"},
      {"OCTET STRING keeps every byte value", Value::octetString(std::string("\x00\xff\x80", 3)), "040300ff80"},
      {"OCTET STRING of 127 bytes has a short length", Value::octetString(std::string(127, 'a')),
       "047f" + repeatHex("61", 127)},
      {"OCTET STRING of 128 bytes has a one-byte long length", Value::octetString(std::string(128, 'a')),
       "048180" + repeatHex("61", 128)},
      {"OCTET STRING of 256 bytes has a two-byte long length", Value::octetString(std::string(256, 'a')),
       "04820100" + repeatHex("61", 256)},
      {"NULL", Value::null(), "0500"},
      {"OBJECT IDENTIFIER joins the first two arcs", Value::objectId(Oid{1, 3, 6, 1, 4, 1, 6813}), "06072b06010401b51d"},
      {"OBJECT IDENTIFIER under 2 with a large second arc", Value::objectId(Oid{2, 999, 3}), "0603883703"},
      {"OBJECT IDENTIFIER 0.0", Value::objectId(Oid{0, 0}), "060100"},
      {"OBJECT IDENTIFIER of 128 sub-identifiers of 32 bits", Value::objectId(longestOid()),
       "068202772b" + repeatHex("8fffffff7f", 126)},
      {"IpAddress", Value::ipAddress({192, 0, 2, 255}), "4004c00002ff"},
      {"Counter32 0", Value::counter32(0), "410100"},
      {"Counter32 with the high bit set gets a leading zero", Value::counter32(0x80000000u), "41050080000000"},
      {"Counter32 largest", Value::counter32(0xFFFFFFFFu), "410500ffffffff"},
      {"Gauge32 128", Value::gauge32(128), "42020080"},
      {"TimeTicks 9000", Value::timeTicks(9000), "43022328"},
      {"Opaque carries its bytes", Value::opaque(std::string("\x9f\x78\x04\x3f\xc0\x00\x00", 7)), "44079f78043fc00000"},
      {"NsapAddress", Value::nsapAddress(std::string("\x47\x00\x05", 3)), "4503470005"},
      {"Counter64 largest gets a leading zero", Value::counter64(0xFFFFFFFFFFFFFFFFull), "460900ffffffffffffffff"},
      {"Counter64 small", Value::counter64(5), "460105"},
      {"UInteger32", Value::unsigned32(255), "470200ff"},
      {"noSuchObject", Value::noSuchObject(), "8000"},
      {"noSuchInstance", Value::noSuchInstance(), "8100"},
      {"endOfMibView", Value::endOfMibView(), "8200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The version stays at its default, which cannot be V1: Counter64 and endOfMibView are in this
    // table, and the encoder refuses both in SNMPv1.
    Message m;
    m.community = "public";
    m.pdu.type = PduType::Response;
    m.pdu.requestId = 7;
    m.pdu.varBinds = {{Oid{1, 3}, c.value}};
    auto wire = encodeMessage(m);
    ASSERT_TRUE(wire.ok()) << wire.error().description;
    const std::string hex = toHex(*wire);
    // The binding is the last element: name 1.3 (06 01 2b), then the value.
    ASSERT_GE(hex.size(), c.tlv.size());
    // Compares the tail of the message, so the case need not know the length of what comes before.
    // For 020100 that is the last six digits. The size check above keeps the subtraction from
    // wrapping around and substr() from throwing.
    EXPECT_EQ(hex.substr(hex.size() - c.tlv.size()), c.tlv);
    auto back = decodeMessage(*wire);
    ASSERT_TRUE(back.ok()) << back.error().description;
    // Compares whole messages, so the version, community, request id and binding name must survive
    // the trip along with the value.
    EXPECT_EQ(*back, m);
  }
}

// These forms differ from what the encoder writes, but they are accepted on input. They cannot be
// tested by a round trip, since encoding the result would give the canonical bytes, so the test
// reads the value as text.
TEST(SnmpCodecTest, ReadsLenientButBoundedIntegerFormsOfOtherAgents) {
  struct Case {
    const char* name;
    std::string value;  // hex of the value element
    std::string text;
  };
  // Short unsigned values are sign-extended before they are taken modulo 2^32: the single byte ff
  // is -1 and becomes 4294967295. Five bytes pass for a 32-bit type when the first is zero; the
  // malformed table below holds the refused counterpart, 41050100000000.
  const Case cases[] = {
      {"INTEGER with a redundant sign byte", "02020001", "1"},
      {"Counter32 encoded negative reads modulo 2^32, as net-snmp reads it", "4104ffffffff", "4294967295"},
      {"Gauge32 of one negative byte reads modulo 2^32", "4201ff", "4294967295"},
      {"TimeTicks with a zero byte before 4 value bytes", "430500ffffffff", "4294967295"},
      {"Counter64 with 9 bytes and a leading zero", "460900ffffffffffffffff", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name 06012b is 1.3, and the frame around the value is a well-formed SNMPv2c Response, so
    // the value element alone decides the outcome.
    auto m = decodeMessage(fromHex(response(binding("06012b", c.value))));
    ASSERT_TRUE(m.ok()) << m.error().description;
    // Must stop the test if the count is wrong, because the next line indexes the first binding.
    ASSERT_EQ(m->pdu.varBinds.size(), 1u);
    EXPECT_EQ(m->pdu.varBinds[0].value.toText(), c.text);
  }
}

// ---- Malformed input ----

struct MalformedCase {
  const char* name;
  std::string hex;
  // Tells input that breaks the encoding rules (kMalformed) from input that can be read but is not
  // allowed in its version or names a version that is not supported.
  long error;
};

// Each entry departs from a valid message in a chosen place, while the builders keep the enclosing
// lengths right. Without that, an outer length error could hide the condition the entry is named
// after.
TEST(SnmpCodecTest, RefusesMalformedMessagesWithAnError) {
  const std::string sysDescr = "06082b06010201010100";  // 1.3.6.1.2.1.1.1.0
  // A valid binding with a NULL value, used wherever the binding itself is not what the case is
  // about.
  const std::string ok = binding(sysDescr, "0500");
  // Starts from a NULL and wraps it in a sequence forty times. Each round adds a tag and one
  // length byte, so the result is only 2 + 40 * 2 = 82 bytes and its lengths stay in the short
  // form.
  const std::string deep = [] {
    std::string s = "0500";
    for (int i = 0; i < 40; ++i) s = tlv("30", s);
    return s;
  }();
  // The byte 2b stands for two arcs, 1.3, so 127 more make 129, one above the limit. The content
  // is 128 bytes, and tlv() therefore gives it the long length 8180.
  const std::string oid129 = [] {
    std::string s = "2b";
    for (int i = 0; i < 127; ++i) s += "01";
    return tlv("06", s);
  }();
  // In response(ok), substr(4) drops the outer tag and its one-byte length, which works because
  // the 38 bytes inside fit the short form. The header 3064 then promises 100 bytes where 38
  // follow. Width is limited apart from value: the version 02050000000001 would read as 1 but is
  // refused for its five bytes. The sub-identifier 9080808000 is 16 * 128^4 = 2^32, just past the
  // 32-bit range.
  const MalformedCase cases[] = {
      {"empty datagram", "", kMalformed},
      {"a lone tag", "30", kMalformed},
      {"not a sequence", tlv("04", "00"), kMalformed},
      {"outer length past the end", "3064" + response(ok).substr(4), kMalformed},
      {"stray bytes after the message", response(ok) + "00", kMalformed},
      {"stray element inside the PDU", message("020101", "0406" + hex("public"), tlv("a2", "020101020100020100" + tlv("30", ok) + "0500")), kMalformed},
      {"stray element after the PDU", message("020101", "0406" + hex("public"), pdu("a2", tlv("30", ok)) + "0500"), kMalformed},
      {"stray element inside a binding", response(tlv("30", sysDescr + "0500" + "0500")), kMalformed},
      {"binding without a value", response(tlv("30", sysDescr)), kMalformed},
      {"message without a PDU", tlv("30", "020101" "0406" + hex("public")), kMalformed},
      {"indefinite length", "3080" + response(ok).substr(4) + "0000", kMalformed},
      {"length of five bytes", "308500000000" "0a" + response(ok).substr(4), kMalformed},
      {"long length truncated", "3082", kMalformed},
      {"multi-byte tag", tlv("30", "1f8101" "0100" "0406" + hex("public") + pdu("a2", tlv("30", ok))), kMalformed},
      {"version 3 is not spoken", message("020103", "0406" + hex("public"), pdu("a0", tlv("30", ok))), kUnsupportedVersion},
      {"version of five bytes", message("02050000000001", "0406" + hex("public"), pdu("a0", tlv("30", ok))), kMalformed},
      {"request-id without content", message("020101", "0406" + hex("public"), tlv("a0", "0200" "020100" "020100" + tlv("30", ok))), kMalformed},
      {"request-id of five bytes", message("020101", "0406" + hex("public"), tlv("a0", "02050100000000" "020100" "020100" + tlv("30", ok))), kMalformed},
      {"community that is not an OCTET STRING", message("020101", "0500", pdu("a0", tlv("30", ok))), kMalformed},
      {"unknown PDU type", message("020101", "0406" + hex("public"), pdu("a9", tlv("30", ok))), kMalformed},
      {"GetBulkRequest in SNMPv1", message("020100", "0406" + hex("public"), pdu("a5", tlv("30", ok))), kUnsupportedPdu},
      {"InformRequest in SNMPv1", message("020100", "0406" + hex("public"), pdu("a6", tlv("30", ok))), kUnsupportedPdu},
      {"SNMPv1 trap in SNMPv2c", message("020101", "0406" + hex("public"),
                                         tlv("a4", "06022b06" "40047f000001" "020106" "020101" "430100" + tlv("30", ""))), kUnsupportedPdu},
      {"Counter64 in SNMPv1", message("020100", "0406" + hex("public"), pdu("a2", tlv("30", binding(sysDescr, "460101")))), kUnsupportedPdu},
      {"noSuchObject in SNMPv1", message("020100", "0406" + hex("public"), pdu("a2", tlv("30", binding(sysDescr, "8000")))), kUnsupportedPdu},
      {"trap agent-addr of five bytes", message("020100", "0406" + hex("public"),
                                                tlv("a4", "06022b06" "40057f00000100" "020106" "020101" "430100" + tlv("30", ""))), kMalformed},
      {"trap time-stamp that is not TimeTicks", message("020100", "0406" + hex("public"),
                                                         tlv("a4", "06022b06" "40047f000001" "020106" "020101" "020100" + tlv("30", ""))), kMalformed},
      {"INTEGER of five bytes", response(binding(sysDescr, "02050100000000")), kMalformed},
      {"INTEGER without content", response(binding(sysDescr, "0200")), kMalformed},
      {"Counter32 of five bytes without the leading zero", response(binding(sysDescr, "41050100000000")), kMalformed},
      {"Counter32 of six bytes", response(binding(sysDescr, "4106000000000001")), kMalformed},
      {"Counter64 of ten bytes", response(binding(sysDescr, "460a00000000000000000001")), kMalformed},
      {"NULL with content", response(binding(sysDescr, "050100")), kMalformed},
      {"noSuchInstance with content", response(binding(sysDescr, "810100")), kMalformed},
      {"IpAddress of three bytes", response(binding(sysDescr, "40030a0000")), kMalformed},
      {"unknown value type", response(binding(sysDescr, "0901ff")), kMalformed},
      {"constructed OCTET STRING", response(binding(sysDescr, "2403040161")), kMalformed},
      {"a sequence where a value belongs", response(binding(sysDescr, tlv("30", "0500"))), kMalformed},
      {"nesting forty levels deep", response(binding(sysDescr, deep)), kMalformed},
      {"binding name that is not an identifier", response(tlv("30", "0400" "0500")), kMalformed},
      {"identifier without content", response(binding("0600", "0500")), kMalformed},
      {"identifier of 129 sub-identifiers", response(binding(oid129, "0500")), kMalformed},
      {"identifier value of 129 sub-identifiers", response(binding(sysDescr, oid129)), kMalformed},
      {"sub-identifier of 2^32", response(binding("06062b" "9080808000", "0500")), kMalformed},
      {"sub-identifier padded with 0x80", response(binding("06032b8001", "0500")), kMalformed},
      {"identifier ending inside a sub-identifier", response(binding("06022b86", "0500")), kMalformed},
      {"value length past its binding", response(tlv("30", sysDescr + "0405616263")), kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = decodeMessage(fromHex(c.hex));
    // An ASSERT, because error() is read next and has meaning only for a failed result.
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().number, c.error) << m.error().description;
  }
}

// Finds the largest string that fits by measuring, so the test holds no constant for the header
// size. Both the encoder and the decoder are then tried at the limit and one byte above it.
TEST(SnmpCodecTest, Takes65535BytesAndRefusesOneMoreBothWays) {
  auto messageWith = [](std::size_t n) {
    Message m;
    m.community = "public";
    m.pdu.type = PduType::Response;
    m.pdu.varBinds = {{Oid{1, 3}, Value::octetString(std::string(n, 'x'))}};
    return m;
  };
  auto probe = encodeMessage(messageWith(65000));
  ASSERT_TRUE(probe.ok());
  // Size minus 65000 is the overhead of the probe, and it is the same for the final string because
  // both lengths lie between 256 and 65535 and take equally wide length fields. If the probe comes
  // to 65043 bytes, the overhead is 43 and fits is 65535 - 43 = 65492.
  const std::size_t fits = 65000 + kMaxMessageSize - probe->size();

  auto largest = encodeMessage(messageWith(fits));
  ASSERT_TRUE(largest.ok()) << largest.error().description;
  EXPECT_EQ(largest->size(), kMaxMessageSize);
  EXPECT_TRUE(decodeMessage(*largest).ok());

  auto tooLarge = encodeMessage(messageWith(fits + 1));
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.error().number, kTooLarge);

  // A datagram one byte longer is refused for its size before anything in it is read.
  Bytes big = *largest;
  // The added zero is also a stray byte, which in a small datagram gives kMalformed. Getting
  // kTooLarge instead shows that the size is checked first.
  big.push_back(0);
  auto refused = decodeMessage(big);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().number, kTooLarge);
}

// ---- Encoding refusals ----

TEST(SnmpCodecTest, RefusesToEncodeWhatHasNoValidEncoding) {
  struct Case {
    const char* name;
    Version version;
    PduType type;
    // The sole binding of the message, so it or the version and type pair must be what the encoder
    // refuses.
    VarBind binding;
    long error;
  };
  // The first two arcs are packed as 40 * first + second, which works only within limits. 1.40
  // would give 80, the same as 2.0, and 3.1 would give 121, the same as 2.41, so neither could be
  // read back; a single arc has nothing to pack with. The last four entries have valid identifiers
  // and fail because SNMPv1 lacks the value or PDU type, hence the different error number.
  const Case cases[] = {
      {"identifier of one sub-identifier", Version::V2c, PduType::Response, {Oid{1}, Value::null()}, kUnencodable},
      {"empty identifier", Version::V2c, PduType::Response, {Oid{}, Value::null()}, kUnencodable},
      {"first sub-identifier above 2", Version::V2c, PduType::Response, {Oid{3, 1}, Value::null()}, kUnencodable},
      {"second sub-identifier 40 under 1", Version::V2c, PduType::Response, {Oid{1, 40}, Value::null()}, kUnencodable},
      {"identifier value of 129 sub-identifiers", Version::V2c, PduType::Response,
       {Oid{1, 3}, Value::objectId(longestOid().child(1))}, kUnencodable},
      {"Counter64 in SNMPv1", Version::V1, PduType::Response, {Oid{1, 3}, Value::counter64(1)}, kUnsupportedPdu},
      {"endOfMibView in SNMPv1", Version::V1, PduType::Response, {Oid{1, 3}, Value::endOfMibView()}, kUnsupportedPdu},
      {"SNMPv2-Trap in SNMPv1", Version::V1, PduType::TrapV2, {Oid{1, 3}, Value::null()}, kUnsupportedPdu},
      {"GetBulkRequest in SNMPv1", Version::V1, PduType::GetBulkRequest, {Oid{1, 3}, Value::null()}, kUnsupportedPdu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message m;
    m.version = c.version;
    m.pdu.type = c.type;
    m.pdu.varBinds = {c.binding};
    auto wire = encodeMessage(m);
    ASSERT_FALSE(wire.ok());
    EXPECT_EQ(wire.error().number, c.error) << wire.error().description;
  }
}

// ---- Builders ----

TEST(SnmpCodecTest, ResponseKeepsVersionCommunityAndRequestId) {
  auto request = decodeMessage(fixture("get_v1"));
  ASSERT_TRUE(request.ok());

  // Without further arguments the response repeats the bindings of the request and reports no
  // error, 0/0.
  const Message echo = makeResponse(*request);
  EXPECT_EQ(describe(echo),
            "v1 \"public\" Response id=1634194774 0/0\n"
            "1.3.6.1.2.1.1.1.0 NULL\n"
            "1.3.6.1.2.1.1.3.0 NULL");

  // Passing bindings replaces those of the request, while version, community and id still come
  // from it. The status noSuchName is 2 on the wire, and the index counts from 1, so 2/2 blames
  // the second binding.
  const Message answer = makeResponse(*request,
                                      {{Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}, Value::octetString("Kestrova, ver 9.02")},
                                       {Oid{1, 3, 6, 1, 2, 1, 1, 3, 0}, Value::null()}},
                                      ErrorStatus::NoSuchName, 2);
  // Goes through the encoder and decoder, so the builder's result is also shown to be a message
  // that SNMPv1 can carry.
  auto wire = encodeMessage(answer);
  ASSERT_TRUE(wire.ok());
  auto back = decodeMessage(*wire);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(describe(*back),
            "v1 \"public\" Response id=1634194774 2/2\n"
            "1.3.6.1.2.1.1.1.0 OCTET STRING \"Kestrova, ver 9.02\"\n"
            "1.3.6.1.2.1.1.3.0 NULL");
}

// An SNMPv2 notification has no header fields for time and trap identity. They travel as the first
// two bindings, sysUpTime.0 and snmpTrapOID.0, and the caller's bindings must follow them.
TEST(SnmpCodecTest, NotificationsPutTheirHeaderBindingsFirst) {
  const std::vector<VarBind> own = {{Oid{1, 3, 6, 1, 4, 1, 6813, 1, 10, 1, 7, 1}, Value::integer(901)}};
  const Oid reqAck{1, 3, 6, 1, 4, 1, 6813, 1, 10, 2, 0, 3};

  // The time 2592000000 is 300 days in hundredths of a second. It is above 2147483647, so it would
  // come out negative if it passed through a signed 32-bit integer.
  EXPECT_EQ(describe(makeTrapV2("nms", 42, 2592000000u, reqAck, own)),
            "v2c \"nms\" SNMPv2-Trap id=42 0/0\n"
            "1.3.6.1.2.1.1.3.0 TimeTicks 2592000000\n"
            "1.3.6.1.6.3.1.1.4.1.0 OBJECT IDENTIFIER 1.3.6.1.4.1.6813.1.10.2.0.3\n"
            "1.3.6.1.4.1.6813.1.10.1.7.1 INTEGER 901");
  // Takes the same arguments as the trap builder; the PDU type is what marks the message as one
  // that expects an answer.
  EXPECT_EQ(makeInform("nms", 43, 0, reqAck, own).pdu.type, PduType::InformRequest);
  // SNMPv1 has PDU fields for this data, so the caller's binding stays the first one. Enterprise
  // ...10.2 with generic 6 and specific 3 names the same event as the identifier ...10.2.0.3
  // above.
  EXPECT_EQ(describe(makeTrapV1("nms", {Oid{1, 3, 6, 1, 4, 1, 6813, 1, 10, 2}, {127, 0, 0, 1}, 6, 3, 2147483647}, own)),
            "v1 \"nms\" Trap enterprise=1.3.6.1.4.1.6813.1.10.2 agent=127.0.0.1 generic=6 specific=3 time=2147483647\n"
            "1.3.6.1.4.1.6813.1.10.1.7.1 INTEGER 901");
}

// ---- Values from and to text ----

TEST(SnmpCodecTest, ValuesFromText) {
  struct Case {
    const char* name;
    ValueType type;
    const char* text;
    bool ok;
    std::string back;  // toText of the result
  };
  // Number parsing is strict: blanks, a plus sign and empty text are refused, and so is the first
  // value beyond a type's range, such as 2147483648 for INTEGER. An OCTET STRING, by contrast,
  // keeps blanks and tabs as they are.
  const Case cases[] = {
      {"INTEGER negative", ValueType::Integer, "-5", true, "-5"},
      {"INTEGER above 32 bits", ValueType::Integer, "2147483648", false, ""},
      {"INTEGER with a blank", ValueType::Integer, " 1", false, ""},
      {"INTEGER empty", ValueType::Integer, "", false, ""},
      {"INTEGER with a plus sign", ValueType::Integer, "+1", false, ""},
      {"TimeTicks largest", ValueType::TimeTicks, "4294967295", true, "4294967295"},
      {"TimeTicks above 32 bits", ValueType::TimeTicks, "4294967296", false, ""},
      {"Counter32 negative", ValueType::Counter32, "-1", false, ""},
      {"Counter64 largest", ValueType::Counter64, "18446744073709551615", true, "18446744073709551615"},
      {"OCTET STRING as given", ValueType::OctetString, " a\tb ", true, " a\tb "},
      {"OBJECT IDENTIFIER", ValueType::ObjectId, "1.3.6.1.4.1.6813.1.10", true, "1.3.6.1.4.1.6813.1.10"},
      {"OBJECT IDENTIFIER with an empty arc", ValueType::ObjectId, "1..3", false, ""},
      {"IpAddress", ValueType::IpAddress, "10.0.0.255", true, "10.0.0.255"},
      {"IpAddress with an octet above 255", ValueType::IpAddress, "10.0.0.256", false, ""},
      {"IpAddress with three octets", ValueType::IpAddress, "10.0.0", false, ""},
      {"IpAddress with five octets", ValueType::IpAddress, "10.0.0.1.2", false, ""},
      {"NULL ignores the text", ValueType::Null, "x", true, ""},
      {"endOfMibView", ValueType::EndOfMibView, "", true, "endOfMibView"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = Value::fromText(c.type, c.text);
    // Has to come first: the lines below read either the error or the value, depending on this
    // outcome.
    ASSERT_EQ(v.ok(), c.ok);
    if (!c.ok) {
      // One error number covers the refused types, including identifiers: "1..3" gives
      // kBadValueText here, although Oid::parse() reports kBadOidText for the same text.
      EXPECT_EQ(v.error().number, kBadValueText);
      continue;
    }
    // The text alone cannot show the type, since 4294967295 looks alike as TimeTicks or Gauge32.
    EXPECT_EQ(v->type(), c.type);
    EXPECT_EQ(v->toText(), c.back);
  }
}

}  // namespace
}  // namespace kestrova::snmp
