// GSM and TETRA submission: one prepared message handed to the initialised terminal on commPortOut with
// AT commands (GSM 07.05 PDU mode, with the service centre set by AT+CSCA or carried in front of the
// PDU; GSM 07.05 text mode; TETRA SDS type 4 text), and whether the terminal took it. The routines
// neither open nor close the port.
//
// Each step sends one command and waits for its reply, at most twice, then one long delay. A failed
// step sets status 3 and "MO-SMS: Error when sending <command><CR> to MS." and nothing more is sent; a
// body the terminal does not take with "OK" gives status 3 and "MO-SMS[SS=<signal>]: Error when sending
// message to MS."; a taken body gives status 1 and "<OPERATOR>[SS=<signal>]: Message sent to receiver.",
// the signal strength being what AT+CSQ answered ("--" when nothing). A body is written only right after
// the terminal's prompt: its second attempt asks for a new prompt with AT+CMGS first. An unexpected
// error gives status 3 and "ERROR: Module <routine>.".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/vocabulary.h"
#include "server/runtime/server.h"

namespace kestrova {

// PDU mode, the service centre set with AT+CSCA="<TerminalNumber>"; `pdu` without a service-centre
// field, its octets counted for AT+CMGS.
void SendMessage_ETSI_PDU(Server& s, std::string_view CharSet, std::string_view pdu, std::string_view TerminalNumber,
                          std::string_view OperName, SendStatus& status, std::string& statusText);
// PDU mode, the service-centre address field of TerminalNumber put in front of the PDU (AT+CMGS still
// counts the PDU alone).
void SendMessage_ETSI_PDU_SCA(Server& s, std::string_view CharSet, std::string_view pdu,
                              std::string_view TerminalNumber, std::string_view OperName, SendStatus& status,
                              std::string& statusText);
// Text mode: AT+CMGS="<number>", "+" put in front of a number without one.
void SendMessage_ETSI_TEXT(Server& s, std::string_view CharSet, std::string_view text, std::string_view TerminalNumber,
                           std::string_view phoneNumber, std::string_view OperName, SendStatus& status,
                           std::string& statusText);
// TETRA SDS type 4 text (AT+CMGS ended by CR LF, the number as given, at most 140 characters);
// TerminalNumber is not used.
void SendMessage_TETRA_SDS4_TEXT(Server& s, std::string_view CharSet, std::string_view text,
                                 std::string_view TerminalNumber, std::string_view destNumber,
                                 std::string_view OperName, SendStatus& status, std::string& statusText);

}  // namespace kestrova
