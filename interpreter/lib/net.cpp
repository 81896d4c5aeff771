// HostToIP and PING.
#include "interpreter/lib/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "interpreter/host.h"
#include "interpreter/lib/helpers.h"

namespace qlib {

namespace {

// Resolves a name to one numeric address and times a single ICMP echo to it, for scripts that want
// the address or the round trip. Ping runs the chain: HostAddress first, then PingBySocket, and
// PingByProgram only when the socket result has `refused` set. A result without `refused` is
// final, so a silent host costs one timeout and starts no helper program. Nothing is kept between
// calls: sockets and address lists are released in the function that obtained them.
constexpr int kTimeoutMs = 1000;

// The monotonic clock keeps a change of the wall clock from distorting a round trip or the
// deadline.
int64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

// Round up to whole milliseconds, at least 1.
int RoundTripMs(int64_t us) { return static_cast<int>(std::max<int64_t>(1, (us + 999) / 1000)); }

// One's complement of the sum of big-endian 16-bit words, with carries folded back in. Bytes 08 00
// F8 00 sum to 0x10000, fold to 0x0001 and give 0xFFFE. The checksum field itself must still be
// zero here.
uint16_t Checksum(const unsigned char* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero.
  if (size % 2) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

std::string HostAddress(const std::string& name) {
  if (name.empty()) return "";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return "";
  const addrinfo* pick = nullptr;
  // The resolver's order holds within a family, but an IPv4 address anywhere in the list beats
  // IPv6.
  for (const addrinfo* a = found; a && !pick; a = a->ai_next)
    if (a->ai_family == AF_INET) pick = a;
  for (const addrinfo* a = found; a && !pick; a = a->ai_next)
    if (a->ai_family == AF_INET6) pick = a;
  char text[INET6_ADDRSTRLEN] = "";
  if (pick) {
    const void* address = pick->ai_family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(pick->ai_addr)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(pick->ai_addr)->sin6_addr);
    inet_ntop(pick->ai_family, address, text, sizeof text);
  }
  freeaddrinfo(found);
  return text;
}

PingResult PingBySocket(const std::string& address, int timeoutMs) {
  PingResult r;
  sockaddr_storage to{};
  socklen_t toSize = 0;
  int family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &reinterpret_cast<sockaddr_in*>(&to)->sin_addr) == 1) {
    to.ss_family = AF_INET;
    toSize = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, address.c_str(), &reinterpret_cast<sockaddr_in6*>(&to)->sin6_addr) == 1) {
    to.ss_family = family = AF_INET6;
    toSize = sizeof(sockaddr_in6);
  } else {
    return r;
  }
  const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6});
  if (fd < 0) {
    // Any failure to open the socket counts as refused, not just a permission error, so Ping goes
    // on to the program.
    r.refused = true;
    return r;
  }
  // The kernel sets the identifier of a ping socket; the sequence number and
  // the payload tell our answer from others.
  unsigned char packet[8 + 16] = {};
  packet[0] = family == AF_INET ? ICMP_ECHO : ICMP6_ECHO_REQUEST;
  // The low 16 bits of the microsecond clock, which wrap about every 65 ms.
  const uint16_t sequence = static_cast<uint16_t>(NowUs() & 0xFFFF);
  packet[6] = static_cast<unsigned char>(sequence >> 8);
  packet[7] = static_cast<unsigned char>(sequence & 0xFF);
  std::memcpy(packet + 8, "quarn-ping-probe", 16);
  // Summed while bytes 2 and 3 are zero, then stored high byte first, the order in which Checksum
  // reads words.
  const uint16_t sum = Checksum(packet, sizeof packet);
  packet[2] = static_cast<unsigned char>(sum >> 8);
  packet[3] = static_cast<unsigned char>(sum & 0xFF);
  const int64_t start = NowUs();
  if (sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), toSize) < 0) {
    // A permission error lets the program try; another send error, such as no route, is final and
    // leaves ms at -1.
    r.refused = errno == EACCES || errno == EPERM;
    close(fd);
    return r;
  }
  const unsigned char reply = family == AF_INET ? ICMP_ECHOREPLY : ICMP6_ECHO_REPLY;
  for (;;) {
    // Worked out anew in each round, so a stray packet or a signal does not restart the full
    // timeout.
    const int64_t left = timeoutMs - (NowUs() - start) / 1000;
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    unsigned char answer[256];
    const ssize_t n = recv(fd, answer, sizeof answer, 0);
    // Drops a failed recv (-1) as well as a packet shorter than the ICMP header, and so keeps n -
    // 8 below from going negative.
    if (n < 8) continue;
    const uint16_t answered = static_cast<uint16_t>(answer[6] << 8 | answer[7]);
    if (answer[0] == reply && answered == sequence &&
        std::memcmp(answer + 8, packet + 8, std::min<size_t>(16, static_cast<size_t>(n) - 8)) == 0) {
      r.ms = RoundTripMs(NowUs() - start);
      break;
    }
  }
  close(fd);
  return r;
}

PingResult PingByProgram(const std::string& address) {
  PingResult r;
  const std::string ping = FindHelperProgram("ping");
  if (ping.empty()) {
    r.refused = true;
    return r;
  }
  // The address is numeric, so it cannot be read as an option.
  HelperOptions how;
  how.captureOut = true;
  how.timeoutMs = 5000;
  const HelperResult run = RunHelper(ping, {"-n", "-c", "1", "-W", "1", address}, how);
  // The program was there, so a failed run means no answer: ms stays -1 and `refused` stays unset.
  if (!run.ok()) return r;
  const size_t at = run.out.find("time=");
  if (at == std::string::npos) return r;
  // "time=0.035 ms", or "time=0,035" under a locale with a decimal comma;
  // any nonzero decimal rounds up.
  size_t i = at + 5;
  // The whole part is capped so that a long run of digits cannot overflow. "time=0.035" gives
  // whole 0 with roundUp set, hence 1 ms; "time=12.30" gives 13 and "time=7.0" gives 7.
  int64_t whole = 0;
  bool digits = false, roundUp = false;
  for (; i < run.out.size() && run.out[i] >= '0' && run.out[i] <= '9'; ++i, digits = true)
    whole = std::min<int64_t>(whole * 10 + (run.out[i] - '0'), 1000000);
  if (i < run.out.size() && (run.out[i] == '.' || run.out[i] == ',')) {
    for (++i; i < run.out.size() && run.out[i] >= '0' && run.out[i] <= '9'; ++i, digits = true)
      roundUp = roundUp || run.out[i] != '0';
  }
  if (!digits) return r;
  r.ms = static_cast<int>(std::max<int64_t>(1, whole + (roundUp ? 1 : 0)));
  return r;
}

int Ping(const std::string& name) {
  const std::string address = HostAddress(name);
  if (address.empty()) return -1;
  PingResult r = PingBySocket(address, kTimeoutMs);
  if (!r.refused) return r.ms;
  r = PingByProgram(address);
  // Both ways are closed, which is a matter of setup and not a silent host, so it raises instead
  // of giving -1.
  if (r.refused)
    qvm::Raise(qvm::ErrorKind::erCouldNotCallProc,
               "PING: ICMP sockets are not allowed here (net.ipv4.ping_group_range) and there is "
               "no ping program (Debian package iputils-ping)");
  return r.ms;
}

}  // namespace qlib

namespace qvm {

namespace {

void HostToIP(HostCall& c) { c.ReturnStr(qlib::HostAddress(ToUtf8(c.Str(0)))); }
void PingRoutine(HostCall& c) {
  // Flushed first because the ping may block for seconds.
  FlushOut(c.run());
  c.ReturnInt(qlib::Ping(ToUtf8(c.Str(0))));
}

const HostRoutine kRoutines[] = {
    {"HOSTTOIP", HostToIP},
    {"PING", PingRoutine},
};

}  // namespace

void RegisterNet(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
