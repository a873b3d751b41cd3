// Helpers of the SNMP tests: hex, the captured fixtures, and a one-line-per-field text of a message.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/snmp/message.h"
#include "support/test_paths.h"

namespace kestrova::snmp::test {

// "30 0a 02" or "300a02" (blanks and line ends ignored).
inline Bytes fromHex(const std::string& hex) {
  Bytes out;
  // The first digit of a pair, or -1 between pairs. For "0a", 0 is held, then 0 * 16 + 10 gives
  // the byte 10; a last digit without a partner adds nothing.
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string toHex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    // High half first and always two digits, so 10 gives "0a" and fromHex can read the result
    // back.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A message captured from the net-snmp tools, tests/data/snmp/NAME.hex.
inline Bytes fixture(const std::string& name) {
  // A file that cannot be opened leaves the text empty, so the result is empty Bytes, not an
  // error.
  std::ifstream in(testSourceDir() + "/tests/data/snmp/" + name + ".hex");
  std::stringstream text;
  text << in.rdbuf();
  return fromHex(text.str());
}

inline std::string quoted(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out = "\"";
  // unsigned char keeps bytes from 0x80 up positive, as indexing digits needs. A newline becomes
  // \x0a; quotes and backslashes are escaped too, so the closing quote is unambiguous.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out + "\"";
}

// Every field of a message: a header line, then one line per binding ("name TYPE value").
inline std::string describe(const Message& m) {
  std::string out = (m.version == Version::V1 ? "v1 " : "v2c ") + quoted(m.community) + " " +
                    std::string(pduTypeName(m.pdu.type));
  // A v1 trap carries its own header fields where other PDUs have a request id and error status.
  if (m.pdu.type == PduType::TrapV1) {
    const TrapV1Header& t = m.pdu.trap;
    out += " enterprise=" + t.enterprise.toString() + " agent=" + Value::ipAddress(t.agentAddr).toText() +
           " generic=" + std::to_string(t.genericTrap) + " specific=" + std::to_string(t.specificTrap) +
           " time=" + std::to_string(t.timeStamp);
  } else {
    out += " id=" + std::to_string(m.pdu.requestId) + " " + std::to_string(m.pdu.errorStatus) + "/" +
           std::to_string(m.pdu.errorIndex);
  }
  for (const VarBind& vb : m.pdu.varBinds) {
    out += "\n" + vb.name.toString() + " " + std::string(valueTypeName(vb.value.type()));
    const std::string text = vb.value.toText();
    // An octet string is quoted even when empty, so it still shows as ""; exceptions and other
    // values without text end at the type name.
    if (vb.value.type() == ValueType::OctetString) out += " " + quoted(text);
    else if (!text.empty() && !vb.value.isException()) out += " " + text;
  }
  return out;
}

}  // namespace kestrova::snmp::test
