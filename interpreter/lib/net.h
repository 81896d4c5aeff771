#pragma once
// HostToIP and PING as plain functions.

#include <string>

namespace qlib {

// The first IPv4 address of `name` in dotted form, else its first IPv6
// address; "" when the name does not resolve.
std::string HostAddress(const std::string& name);

// What one ping found: the round trip in ms (rounded up, at least 1), or -1
// for no answer. `refused` when the way was not open at all (the ICMP socket
// not allowed, or no ping program), so the caller can try the other way.
struct PingResult {
  int ms = -1;
  bool refused = false;
};

// One ICMP echo to the numeric address through an unprivileged ICMP
// datagram socket (allowed by net.ipv4.ping_group_range).
PingResult PingBySocket(const std::string& address, int timeoutMs);
// The same through the system's `ping -n -c 1 -W 1`.
PingResult PingByProgram(const std::string& address);

// PING: resolves the name, then the socket, then the program. -1 when the
// name does not resolve or nothing answers; raises erCouldNotCallProc when
// neither way is open.
int Ping(const std::string& name);

}  // namespace qlib
