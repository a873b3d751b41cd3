// Address to name mapping for trap events: the operator's name list
// mibfiles/defaultfilter/ip2name.txt and the reverse name look-up of the platform's resolver.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

struct Server;

// The name list, relative to the program folder.
inline constexpr std::string_view kIp2NameFile = "mibfiles\\defaultfilter\\ip2name.txt";

// The name the list gives an address: the first line that is no comment ("--" at its start) and holds
// the address as a whole token (not inside a longer address or word) names it: the text after the
// line's first TAB, trimmed, or the whole line trimmed when it has no TAB. Without a matching line or
// a list, the address itself. Read at every call; a read error is reported as MapIp2Name.
void MapIp2Name(Server& s, const std::string& address, std::string& name);

// The host name of an address from the resolver (getnameinfo with NI_NAMEREQD), or the address itself
// when there is none. The look-up runs on a thread of its own (s.traps.reverseLookups) and blocks the
// caller at most s.traps.ReverseLookupBudgetMs (the trap buffer stays as it is meanwhile); a look-up
// that takes longer is given up (the address is used), and while kMaxReverseLookups look-ups are still
// running, further calls answer the address at once. Resolver failures other than "no name" are
// reported as ReverseDnsLookup.
void ReverseDnsLookup(Server& s, const std::string& address, std::string& name);

// True when `address` occurs in `line` with no address or word character (letter, digit, '.', ':')
// directly before or after it.
bool containsAddressToken(std::string_view line, std::string_view address);

}  // namespace kestrova
