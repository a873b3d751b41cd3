// Address to name mapping for trap events: the operator's name list
// mibfiles/defaultfilter/ip2name.txt and the reverse name look-up of the platform's resolver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

struct Server;

// The name list, relative to the program folder.
inline constexpr std::string_view kIp2NameFile = "mibfiles\\defaultfilter\\ip2name.txt";

// The name the list gives an address: the first line that is no comment ("--" at its start) and holds
// the address as a whole token (not inside a longer address or word) names it: the text after the
// line's first TAB, trimmed, or the whole line trimmed when it has no TAB. Without a matching line or
// a list, the address itself. Read as the server reads the files of its folder: opened without following
// a link or blocking, and only when it is a regular file (of any user: the operator keeps it) of at most
// kIp2NameMaxBytes; read whole once and kept parsed (s.traps.nameList) while the file stays the same
// (device, inode, size, and the times of change of contents and status with nanoseconds, looked at
// without following a link at every call): any change has it read anew. Anything else in its place (a
// named pipe, a link, a folder, a device, a larger file) is not read, and the address is the name;
// that, and a read error, is reported as MapIp2Name once a check with the number of calls that met it (106 "[75]
// mibfiles/defaultfilter/ip2name.txt is a named pipe, not a list of names: it is not read, and each
// address stands for its name (3 times since the last check) (Module: MapIp2Name)").
inline constexpr std::uint64_t kIp2NameMaxBytes = std::uint64_t{1} << 20;  // 1 MiB, some 40,000 entries
void MapIp2Name(Server& s, const std::string& address, std::string& name);

// The host name of an address from the resolver (getnameinfo with NI_NAMEREQD), or the address itself
// when there is none. Look-ups run on threads of their own (s.traps.reverseLookups), and their answers
// are kept by address (s.traps.reverseNames): a name for ReverseNames::kNameKept (5 minutes), no name or
// a failure for kNoNameKept (1 minute), so a storm of traps from one sender costs one look-up. A check
// waits for reverse look-ups at most s.traps.ReverseLookupBudgetMs in all (from its start, on the
// server's monotonic clock): this call blocks the caller (the trap buffer stays as it is meanwhile) at
// most what is left of it. Once a stop was requested no look-up begins: an answer at hand names the
// sender, else its address. A look-up that takes longer goes on alone: until it answers, its address is
// the name at once, and so it is once the budget is spent, and while kMaxReverseLookups look-ups are
// still running. Resolver failures other than "no name" are reported as ReverseDnsLookup.
void ReverseDnsLookup(Server& s, const std::string& address, std::string& name);

// Before the trap conversion reads the buffer: the reverse look-ups of every sender that a buffered
// trap's definition names by "$d" or "$e" are begun at once, and their answers awaited beside the loop
// (the agent answers meanwhile), until all have come, the check's budget is spent or a stop is
// requested; what has not come by then is given up, and the conversion finds the rest kept. Once a stop
// was requested, none is begun.
void lookUpTrapSenderNames(Server& s);

// True when `address` occurs in `line` with no address or word character (letter, digit, '.', ':')
// directly before or after it.
bool containsAddressToken(std::string_view line, std::string_view address);

}  // namespace kestrova
