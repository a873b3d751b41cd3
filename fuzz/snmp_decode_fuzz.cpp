// libFuzzer target of the SNMP decoder. Besides finding crashes and over-reads, it checks that
// whatever decodes re-encodes to a message that decodes to the same thing, and that the
// encoding is a fixed point (canonical).
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/snmp/errors.h"
#include "platform/snmp/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrova::snmp;
  auto message = decodeMessage(std::span<const std::uint8_t>(data, size));
  if (!message.ok()) return 0;
  auto wire = encodeMessage(*message);
  if (!wire.ok()) {
    // Only growth past the size bound may stop it (a negative Counter32 of one byte re-encodes in five).
    if (wire.error().number != kTooLarge) __builtin_trap();
    return 0;
  }
  auto again = decodeMessage(*wire);
  if (!again.ok() || !(*again == *message)) __builtin_trap();
  auto wire2 = encodeMessage(*again);
  if (!wire2.ok() || *wire2 != *wire) __builtin_trap();
  for (const VarBind& vb : message->pdu.varBinds) (void)vb.value.toText();
  return 0;
}
