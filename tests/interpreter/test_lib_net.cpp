// HostToIP and PING (127.0.0.1 only), and the helper-program runner they
// share with the desktop routines.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>

#include "interpreter/errors.h"
#include "interpreter/lib/helpers.h"
#include "interpreter/lib/net.h"

namespace {

TEST(HostToIP, NumericNamesAndLocalhost) {
  EXPECT_EQ(qlib::HostAddress("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(qlib::HostAddress("::1"), "::1");
  EXPECT_EQ(qlib::HostAddress("localhost"), "127.0.0.1") << "IPv4 comes first";
  EXPECT_EQ(qlib::HostAddress(""), "");
  // The .invalid domain is reserved and never resolves, so the failure does not depend on the
  // network. A failed lookup gives an empty string.
  EXPECT_EQ(qlib::HostAddress("no-such-host.invalid"), "");
}

TEST(Ping, Loopback) {
  int ms = -1;
  try {
    // Ping throws when the system offers no permitted way to send one, which is a skip here. A
    // host that does not answer or resolve is no exception but -1.
    ms = qlib::Ping("127.0.0.1");
  } catch (const qvm::ScriptError& e) {
    std::cout << "skipped: " << e.param << "\n";
    return;
  }
  // An answer counts as at least 1 ms, even over loopback where it takes less.
  EXPECT_GE(ms, 1);
  EXPECT_LE(ms, 1000);
  EXPECT_EQ(qlib::Ping("no-such-host.invalid"), -1);
}

TEST(Ping, ThroughThePingProgram) {
  if (qlib::FindHelperProgram("ping").empty()) {
    std::cout << "skipped: no ping program (Debian package iputils-ping)\n";
    return;
  }
  const qlib::PingResult r = qlib::PingByProgram("127.0.0.1");
  EXPECT_FALSE(r.refused);
  EXPECT_GE(r.ms, 1);
}

// The ICMP socket way needs net.ipv4.ping_group_range to include our group.
// A private network namespace has its own setting, so a root test can open
// it there without touching the machine's.
TEST(Ping, ThroughAnIcmpSocket) {
  // The kernel checks the group range when the socket is created, so this shows which branch
  // applies.
  const int direct = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  if (direct >= 0) {
    close(direct);
    const qlib::PingResult r = qlib::PingBySocket("127.0.0.1", 1000);
    EXPECT_FALSE(r.refused);
    EXPECT_GE(r.ms, 1);
    return;
  }
  // A refused socket is reported apart from a missing answer, which is -1 in ms.
  EXPECT_TRUE(qlib::PingBySocket("127.0.0.1", 1000).refused);
  const pid_t child = fork();
  if (child == 0) {
    // Done in a child, so the test process keeps its own network. The child leaves by _exit with a
    // code for the parent, so it never runs the rest of the test program; 77 means the setup is
    // not possible here.
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    // Loopback starts down in a new namespace, and nothing would answer until it is up.
    lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (ioctl(s, SIOCSIFFLAGS, &lo) != 0) _exit(77);
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    // Flushed at once, so that a refused write shows in the stream state tested next.
    range << "0 2147483647\n" << std::flush;
    if (!range) _exit(77);
    const qlib::PingResult r = qlib::PingBySocket("127.0.0.1", 1000);
    if (r.refused) _exit(78);
    if (r.ms < 1) _exit(79);
    // No route leaves this namespace: an answer cannot come.
    if (qlib::PingBySocket("192.0.2.1", 200).ms != -1) _exit(80);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    std::cout << "skipped: ICMP sockets are not allowed, and no network namespace with its own "
                 "ping_group_range can be made\n";
    return;
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "78 refused, 79 no answer, 80 answer from nowhere";
}

TEST(Helpers, RunWithoutAShell) {
  // The runner writes into a pipe, and a helper that ends early would otherwise kill the test
  // process with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  const std::string sh = qlib::FindHelperProgram("sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_EQ(qlib::FindHelperProgram("no-such-program-here"), "");
  EXPECT_EQ(qlib::FindHelperProgram("../bin/sh"), "") << "a name is never a path";

  // Arguments reach the program as they are, with no shell between.
  qlib::HelperOptions how;
  how.captureOut = true;
  // printf repeats its format for each argument left over, so four arguments give four bracketed
  // pieces, and a split or expanded one would show.
  qlib::HelperResult r = qlib::RunHelper(qlib::FindHelperProgram("printf"), {"[%s]", "a b", "$HOME", ";", "`x`"}, how);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "[a b][$HOME][;][`x`]");

  // cat sends data back while input is still arriving. A runner that wrote all 200000 bytes before
  // reading would block for good, both pipes being full.
  const std::string input(200000, 'x');  // more than a pipe holds
  how.input = &input;
  how.captureErr = true;
  r = qlib::RunHelper(sh, {"-c", "cat; echo err >&2; exit 3"}, how);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err, "err\n");

  qlib::HelperOptions quick;
  quick.timeoutMs = 100;
  r = qlib::RunHelper(sh, {"-c", "sleep 10"}, quick);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.ok());

  // Set before the start, so the run must notice a stop that came earlier and not wait out the 10
  // seconds.
  volatile std::sig_atomic_t flag = SIGINT;
  qlib::HelperOptions stopped;
  stopped.interrupted = &flag;
  r = qlib::RunHelper(sh, {"-c", "sleep 10"}, stopped);
  EXPECT_TRUE(r.interrupted);

  r = qlib::RunHelper("/no/such/program", {});
  EXPECT_FALSE(r.started);

  // A helper starts with no signal ignored, though qn ignores SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  qlib::HelperOptions status;
  status.captureOut = true;
  // An ignored signal stays ignored across exec, unlike a handler, so the runner has to reset it
  // in the child. The shell's grep shows what it inherited.
  r = qlib::RunHelper(sh, {"-c", "grep SigIgn /proc/self/status"}, status);
  signal(SIGPIPE, SIG_DFL);
  ASSERT_EQ(r.out.rfind("SigIgn:\t", 0), 0u) << r.out;
  // The prefix is 8 characters long and the mask after it is hexadecimal. Signal n is bit n - 1,
  // so SIGPIPE, 13, would show as 0x1000.
  const unsigned long long ignored = std::stoull(r.out.substr(8), nullptr, 16);
  EXPECT_EQ((ignored >> (SIGPIPE - 1)) & 1, 0u) << r.out;
}

}  // namespace
