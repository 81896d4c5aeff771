#!/usr/bin/env python3
"""Test hosts with real sshd, for the tests that run scripts over ssh.

Each host is an sshd of its own: as root in a network namespace of its own
(reached through a veth pair, 10.X.N.2 port 22), otherwise on a loopback
address (127.0.0.N, a port of its own). A key pair made for the run logs in;
the hosts see qn from the build first on their PATH. Clients reach them by
the names host1..hostN through an ssh configuration of the run, put in front
of everything by the wrappers in DIR/bin (ssh, scp, sftp), so the user's own
configuration, agent and known_hosts are never touched.

Besides them: `refused` (nothing listens), `silent` (accepts the
connection and never answers) and `noqn` (an sshd whose PATH has no qn).
Each sshd sets QUARN_TEST_HOST to its name for the scripts it runs, and
QUARN_TEST_HOSTS to a tag of the run by which its processes are found.

QUARN_TEST_HOSTS_LOOPBACK=1 in the environment picks loopback hosts as root too.

As a program: `testhosts.py --hosts N --qn-dir BIN DIR` sets up, prints
"ready" and waits; end of standard input or SIGTERM tears everything down,
so the hosts go away with the test that started them, however it ends.
Every sshd gets SIGKILL if this process dies, and its sessions end within
seconds of losing their client; a namespace lives only as long as a process
is in it, so it goes with them. Teardown kills the sessions first.
"""

import argparse
import ctypes
import fcntl
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

SSHD = "/usr/sbin/sshd"


def _die_with_parent():
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def _run(*cmd):
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(cmd), done.stderr.strip()))


def namespaces_available():
    if os.environ.get("QUARN_TEST_HOSTS_LOOPBACK"):  # to try the loopback hosts as root
        return False
    if os.geteuid() != 0 or not shutil.which("ip") or not shutil.which("unshare"):
        return False
    probe = subprocess.run(["unshare", "--net", "true"], stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def _free_port(address):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


class TestHosts:
    """`names` (default host1..host`count`) see qn on their PATH; `fresh`
    hosts (namespaces only) have none and a /usr and /var of their own, on
    an overlay that goes with them, so a package can be installed there."""

    def __init__(self, directory, count, qn_dir, use_namespaces=None, names=None, fresh=()):
        self.dir = os.path.abspath(directory)
        self.hostnames = list(names) if names else ["host%d" % n for n in range(1, count + 1)]
        self.fresh = list(fresh)
        self.qn_dir = os.path.abspath(qn_dir)
        self.namespaces = namespaces_available() if use_namespaces is None else use_namespaces
        self.tag = "quarn-test-%d-%d" % (os.getpid(), int(time.time() * 1000) % 100000)
        self.sshds = []      # Popen of every sshd
        self.links = []      # root-side veth names (go with their namespace)
        self.namespace_ids = set()  # "net:[N]" of each host's namespace
        self.namespace_fds = []
        self.names = []      # the hosts with qn, as started
        self.silent = None   # the listening socket that never answers
        self.bin = os.path.join(self.dir, "bin")
        self.config = os.path.join(self.dir, "ssh_config")

    # -- setting up ---------------------------------------------------------

    def start(self):
        os.makedirs(self.bin, exist_ok=True)
        if os.geteuid() == 0:
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)  # sshd's privilege separation
        self._keys()
        entries = []
        lock = open(os.path.join("/tmp", "quarn-testhosts.lock"), "w")
        fcntl.flock(lock, fcntl.LOCK_EX)  # two runs at once must not pick one subnet
        try:
            subnet = self._free_subnet() if self.namespaces else None
            if self.fresh and subnet is None:
                raise RuntimeError("hosts with a /usr of their own need network namespaces (root)")
            system = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"  # Debian's for root
            specs = [(name, self.qn_dir + ":" + system, False) for name in self.hostnames]
            specs += [("noqn", system, False)] + [(name, system, True) for name in self.fresh]
            for n, (name, path, fresh) in enumerate(specs, start=1):
                address, port = self._start_sshd(n, name, subnet, path, fresh)
                entries.append((name, address, port))
            self.names = list(self.hostnames)
        finally:
            lock.close()
        self.silent = socket.socket()
        self.silent.bind(("127.0.0.1", 0))
        self.silent.listen(64)
        entries.append(("silent", "127.0.0.1", self.silent.getsockname()[1]))
        entries.append(("refused", "127.0.0.1", _free_port("127.0.0.1")))
        self._client_config(entries)
        for name, address, port in entries[: len(specs)]:
            self._wait_listening(address, port)
        return self

    def _keys(self):
        for key in ("client", "hostkey"):
            path = os.path.join(self.dir, key)
            if not os.path.exists(path):
                _run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", self.tag, "-f", path)
        shutil.copy(os.path.join(self.dir, "client.pub"), os.path.join(self.dir, "authorized_keys"))

    def _free_subnet(self):
        used = subprocess.run(["ip", "-o", "-4", "addr"], capture_output=True, text=True).stdout
        for second in range(200, 250):
            if (" 10.%d." % second) not in used:
                return second
        raise RuntimeError("no free 10.x subnet for test hosts")

    def _sshd_config(self, n, name, listen, path):
        config = os.path.join(self.dir, "sshd_%d.conf" % n)
        user = os.environ.get("USER") or subprocess.run(["id", "-un"], capture_output=True,
                                                        text=True).stdout.strip()
        with open(config, "w") as f:
            f.write("\n".join([
                "ListenAddress " + listen,
                'HostKey "%s"' % os.path.join(self.dir, "hostkey"),
                'AuthorizedKeysFile "%s"' % os.path.join(self.dir, "authorized_keys"),
                "PidFile none",
                "StrictModes no",
                "UsePAM no",
                "PasswordAuthentication no",
                "KbdInteractiveAuthentication no",
                "PermitRootLogin prohibit-password",
                "AllowUsers " + user,
                "MaxStartups 100",
                "MaxSessions 100",
                # A session whose client has gone ends within seconds.
                "ClientAliveInterval 1",
                "ClientAliveCountMax 3",
                "LogLevel ERROR",
                "Subsystem sftp internal-sftp",
                'SetEnv "PATH=%s" QUARN_TEST_HOSTS=%s QUARN_TEST_HOST=%s' % (path, self.tag, name),
                "",
            ]))
        return config

    def _start_sshd(self, n, name, subnet, path, fresh=False):
        log = open(os.path.join(self.dir, "sshd_%d.log" % n), "w")
        if subnet is None:
            address = "127.0.0.%d" % (20 + n)
            port = _free_port(address)
            config = self._sshd_config(n, name, "%s:%d" % (address, port), path)
            proc = subprocess.Popen([SSHD, "-D", "-e", "-f", config], stdout=log, stderr=log,
                                    stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent)
            self.sshds.append(proc)
            return address, port
        # Its own network namespace, which lives as long as this sshd.
        address, port = "10.%d.%d.2" % (subnet, n), 22
        config = self._sshd_config(n, name, "0.0.0.0:22", path)
        command = ["unshare", "--net", SSHD, "-D", "-e", "-f", config]
        if fresh:
            overlays = []
            for top in ("usr", "var"):
                upper, work = (os.path.join(self.dir, "%s-%s-%s" % (name, top, part)) for part in ("upper", "work"))
                os.makedirs(upper)
                os.makedirs(work)
                overlays.append("mount -t overlay overlay -o lowerdir=/%s,upperdir='%s',workdir='%s' /%s"
                                % (top, upper, work, top))
            script = " && ".join(["mount --make-rprivate /"] + overlays +
                                 ["exec %s -D -e -f '%s'" % (SSHD, config)])
            command = ["unshare", "--net", "--mount", "sh", "-c", script]
        proc = subprocess.Popen(command, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                preexec_fn=_die_with_parent)
        self.sshds.append(proc)
        try:
            self._wire(proc, n, subnet, address)
        except RuntimeError as e:
            time.sleep(0.2)
            raise RuntimeError("%s (sshd: %s)" % (e, open(log.name).read().strip()))
        return address, port

    def _wire(self, proc, n, subnet, address):
        """Connects the namespace of `proc` to this one through a veth pair."""
        link = "qt%dh%d" % (subnet, n)
        pid = str(proc.pid)
        for _ in range(200):  # unshare execs sshd in the new namespace
            if proc.poll() is not None:
                raise RuntimeError("sshd ended at its start")
            if os.readlink("/proc/%s/ns/net" % pid) != os.readlink("/proc/self/ns/net"):
                # Held open until the teardown is over, so that its number is
                # not given to another run's namespace meanwhile.
                self.namespace_fds.append(os.open("/proc/%s/ns/net" % pid, os.O_RDONLY))
                self.namespace_ids.add(os.readlink("/proc/%s/ns/net" % pid))
                break
            time.sleep(0.005)
        _run("ip", "link", "add", link, "type", "veth", "peer", "name", "eth0", "netns", pid)
        _run("ip", "addr", "add", "10.%d.%d.1/24" % (subnet, n), "dev", link)
        _run("ip", "link", "set", link, "up")
        inside = ["nsenter", "-t", pid, "-n", "ip"]
        _run(*inside, "addr", "add", address + "/24", "dev", "eth0")
        _run(*inside, "link", "set", "eth0", "up")
        _run(*inside, "link", "set", "lo", "up")
        self.links.append(link)

    def _client_config(self, entries):
        hostkey = open(os.path.join(self.dir, "hostkey.pub")).read().split()
        with open(os.path.join(self.dir, "known_hosts"), "w") as f:
            for _, address, port in entries:
                where = address if port == 22 else "[%s]:%d" % (address, port)
                f.write("%s %s %s\n" % (where, hostkey[0], hostkey[1]))
        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        lines = []
        for name, address, port in entries:
            lines += ["Host " + name, "  HostName " + address, "  Port %d" % port]
        lines += [
            "Host *",
            "  User " + user,
            '  IdentityFile "%s"' % os.path.join(self.dir, "client"),
            "  IdentitiesOnly yes",
            "  IdentityAgent none",
            '  UserKnownHostsFile "%s"' % os.path.join(self.dir, "known_hosts"),
            "  GlobalKnownHostsFile /dev/null",
            "  StrictHostKeyChecking yes",
            "  ConnectTimeout 30",  # a busy machine may take seconds to answer
            "  LogLevel ERROR",
            "",
        ]
        with open(self.config, "w") as f:
            f.write("\n".join(lines))
        for tool in ("ssh", "scp", "sftp"):
            wrapper = os.path.join(self.bin, tool)
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec /usr/bin/%s -F '%s' \"$@\"\n" % (tool, self.config))
            os.chmod(wrapper, 0o755)

    def _wait_listening(self, address, port):
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection((address, port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("sshd on %s:%d did not start; see %s" % (address, port, self.dir))

    # -- looking at the hosts ----------------------------------------------

    def env(self):
        """The environment a client runs in: the wrappers first on PATH."""
        env = dict(os.environ)
        env["PATH"] = self.bin + ":" + self.qn_dir + ":" + env.get("PATH", "/usr/bin:/bin")
        return env

    def remote_processes(self, name="qn"):
        """Pids of the processes called `name` that these hosts started."""
        marker = ("QUARN_TEST_HOSTS=" + self.tag).encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/comm" % pid) as f:
                    if f.read().strip() != name:
                        continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        found.append(int(pid))
            except OSError:
                pass
        return found

    # -- tearing down -------------------------------------------------------

    def _left_behind(self):
        """Every process of the hosts: the sshd sessions under each sshd (they
        outlive it), whatever runs in a host's namespace, and whatever carries
        the run's tag (a qn whose session has gone)."""
        masters = {proc.pid for proc in self.sshds}
        marker = ("QUARN_TEST_HOSTS=" + self.tag).encode()
        parents, found = {}, set()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    parents[int(pid)] = int(f.read().rsplit(")", 1)[1].split()[1])
                if self.namespace_ids and os.readlink("/proc/%s/ns/net" % pid) in self.namespace_ids:
                    found.add(int(pid))
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        found.add(int(pid))
            except (OSError, IndexError, ValueError):
                pass
        for pid in parents:
            up, seen = pid, 0
            while up > 1 and seen < 64:
                if up in masters:
                    found.add(pid)
                    break
                up, seen = parents.get(up, 0), seen + 1
        return found - masters - {os.getpid()}

    def stop(self):
        for _ in range(3):  # a session may fork while it is being ended
            left = self._left_behind()
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            if not left:
                break
        for proc in self.sshds:
            if proc.poll() is None:
                proc.kill()
        for proc in self.sshds:
            proc.wait()
        for pid in self._left_behind():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for link in self.links:
            subprocess.run(["ip", "link", "del", link], stderr=subprocess.DEVNULL)
        for fd in self.namespace_fds:
            os.close(fd)
        self.namespace_fds = []
        if self.silent:
            self.silent.close()

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dir")
    parser.add_argument("--hosts", type=int, default=5)
    parser.add_argument("--names", help="host names instead of host1..hostN, comma-separated")
    parser.add_argument("--fresh", default="", help="hosts with a /usr of their own and no qn, comma-separated")
    parser.add_argument("--loopback", action="store_true", help="sshd on 127.0.0.N even where namespaces work")
    parser.add_argument("--qn-dir", required=True)
    args = parser.parse_args()
    hosts = TestHosts(args.dir, args.hosts, args.qn_dir, names=args.names and args.names.split(","),
                      fresh=[name for name in args.fresh.split(",") if name],
                      use_namespaces=False if args.loopback else None)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
    try:
        hosts.start()
        print("ready %s %s %s" % ("namespaces" if hosts.namespaces else "loopback", hosts.tag, hosts.dir),
              flush=True)
        sys.stdin.read()
    finally:
        hosts.stop()


if __name__ == "__main__":
    main()
