#!/usr/bin/env python3
"""qn as a guest of other tools: scripts that start with "#!", and every
example of doc/many-hosts.md run against test hosts with real sshd (ssh,
parallel-ssh, Ansible), with what their exit statuses mean.

Usage: test_many_hosts.py BIN_DIR [TEST...]   (BIN_DIR: the built qn and qnc)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DOC = os.path.join(ROOT, "doc", "many-hosts.md")
sys.path.insert(0, HERE)
import testhosts  # noqa: E402

BIN = None  # set from the command line


def run(command, cwd, env=None, stdin=None, timeout=60):
    return subprocess.run(command, cwd=cwd, env=env, input=stdin, shell=isinstance(command, str),
                          capture_output=True, text=True, timeout=timeout, executable="/bin/bash"
                          if isinstance(command, str) else None)


class InterpreterLine(unittest.TestCase):
    """A first line "#!..." lets the system start the script; qn and qnc
    leave it out and count rows from it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.env = dict(os.environ, PATH=BIN + ":" + os.environ["PATH"])

    def tearDown(self):
        shutil.rmtree(self.dir)

    def script(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
        return path

    def test_an_executable_script_runs_by_itself(self):
        self.script("hello.qn", "#!/usr/bin/env qn\nbegin\n  WriteLn('hello ' + GetCmdLineParameters);\nend.\n")
        done = run(["./hello.qn", "world"], self.dir, self.env)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "hello world\n", ""))

    def test_errors_are_at_their_rows(self):
        cases = [
            # (script, tool, exit status, what stderr or stdout starts with)
            ("#!/usr/bin/env qn\nbegin\n  WriteLn(1, 2);\nend.\n", ["qn"], 2, "bad.qn:"),
            ("#!/usr/bin/env qn\nvar s: string;\nbegin\n  s := 'a';\n  s := IntToStr(StrToInt(s));\nend.\n",
             ["qn"], 1, "bad.qn:5:3: run-time error: "),
            ("#!/usr/bin/env qn\r\nbegin\r\n  WriteLn(1, 2);\r\nend.\r\n", ["qnc"], 1, ""),
        ]
        for text, tool, status, start in cases:
            with self.subTest(text=text, tool=tool):
                self.script("bad.qn", text)
                done = run(tool + ["bad.qn"], self.dir, self.env)
                said = done.stderr + done.stdout
                self.assertEqual(done.returncode, status, said)
                self.assertTrue(said.startswith(start), said)
                # Row 3 (the call), in both forms the compiler's message has had.
                if status == 2 or tool == ["qnc"]:
                    self.assertRegex(said, r"(\(3:3\)|:3:3:)", said)


def doc_blocks():
    """The fenced blocks of the chapter: (language, file name or None, body)."""
    blocks = []
    with open(DOC) as f:
        text = f.read()
    for match in re.finditer(r"^```(\w+)(?: (\S+))?\n(.*?)^```$", text, re.M | re.S):
        blocks.append((match.group(1), match.group(2), match.group(3)))
    return blocks


def make_package(folder, qn):
    """A package of the built qn, named as the real one, for the playbook that installs it."""
    root = os.path.join(folder, "package")
    os.makedirs(os.path.join(root, "DEBIAN"))
    os.makedirs(os.path.join(root, "usr", "bin"))
    # Without its debug data: a tenth of the size to pack, copy and unpack.
    subprocess.run(["objcopy", "--strip-debug", qn, os.path.join(root, "usr", "bin", "qn")], check=True)
    with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
        f.write("Package: quarn-editor\nVersion: 1.0.0\nArchitecture: amd64\n"
                "Maintainer: Quarn Editor tests <tests@quarn.example.org>\n"
                "Description: the interpreter of the build, for the install playbook test\n")
    deb = os.path.join(folder, "quarn-editor_1.0.0_amd64.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", root, deb], check=True,
                   capture_output=True)
    shutil.rmtree(root)
    return deb


@unittest.skipUnless(os.path.exists(testhosts.SSHD) and shutil.which("ssh"),
                     "openssh-server and openssh-client are not installed (scripts/install-deps)")
class ManyHostsChapter(unittest.TestCase):
    """Each command of the chapter, in its order, against web1, web2, db1
    (qn on their PATH) and app1, app2 (no qn, a /usr of their own)."""

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp()
        cls.work = os.path.join(cls.top, "work")
        os.makedirs(cls.work)
        # Only the playbook that installs the package needs app1 and app2.
        installs = not sys.argv[1:] or any("install" in name for name in sys.argv[1:])
        cls.hosts = testhosts.TestHosts(os.path.join(cls.top, "hosts"), 0, BIN, names=["web1", "web2", "db1"],
                                        fresh=["app1", "app2"] if installs and testhosts.namespaces_available() else [])
        cls.hosts.__enter__()
        home = os.path.join(cls.top, "home")
        os.makedirs(home)
        cls.env = cls.hosts.env()
        cls.env.update({
            "HOME": home,  # Ansible's own files
            "ANSIBLE_REMOTE_TMP": os.path.join(cls.top, "remote-tmp"),
            # One connection per host for all its tasks, gone soon after.
            "ANSIBLE_SSH_ARGS": "-o ControlMaster=auto -o ControlPersist=5s",
            "ANSIBLE_SSH_CONTROL_PATH_DIR": os.path.join(cls.top, "cp"),
            "ANSIBLE_PIPELINING": "1",
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_PYTHON_INTERPRETER": "/usr/bin/python3",
            "ANSIBLE_RETRY_FILES_ENABLED": "0",
        })
        for language, name, body in doc_blocks():
            if name:
                with open(os.path.join(cls.work, name), "w") as f:
                    f.write(body)

    @classmethod
    def tearDownClass(cls):
        cls.hosts.__exit__(None, None, None)
        shutil.rmtree(cls.top, ignore_errors=True)

    def sh(self, command, timeout=90):
        return run(command, self.work, self.env, timeout=timeout)

    def check_free(self, text, hosts=1):
        self.assertEqual(len(re.findall(r"free on / : \d+ MiB", text)), hosts, text)

    INSTALL = "ansible-playbook -i hosts.ini -e quarn_deb=quarn-editor_1.0.0_amd64.deb install-and-run.yml"

    def expected(self):
        """What each command of the chapter must give: its exit status and a check of what it did."""
        return {
            "chmod +x job.qn": (0, None),
            "./job.qn": (0, lambda d: self.check_free(d.stdout)),
            "ssh web1 qn - < job.qn": (0, lambda d: self.check_free(d.stdout)),
            "ssh web1 qn - 999999999 < job.qn": (3, lambda d: self.check_free(d.stdout)),
            "parallel-ssh -h hosts.txt -I -p 10 -t 60 -o out -e err qn - < job.qn":
                (0, lambda d: self.assertEqual(len(re.findall(r"\[SUCCESS\] (web1|web2|db1)", d.stdout)), 3, d.stdout)),
            "cat out/web1": (0, lambda d: self.check_free(d.stdout)),
            "ls err": (0, lambda d: self.assertEqual(d.stdout, "")),
            "ansible-playbook -i hosts.ini run-job.yml":
                (0, lambda d: (self.check_free(d.stdout, 3),
                               self.assertEqual(len(re.findall(r"ok=2 .*failed=0", d.stdout)), 3, d.stdout))),
            self.INSTALL:
                (0, lambda d: (self.assertEqual(len(re.findall(r"app\d +: ok=3 +changed=3 .*failed=0", d.stdout)), 2,
                                                d.stdout),
                               self.check_free(self.sh("ssh app2 qn - < job.qn").stdout))),
        }

    def check(self, command):
        done = self.sh(command)
        status, check = self.expected()[command]
        self.assertEqual(done.returncode, status, done.stdout + done.stderr)
        if check:
            check(done)

    def test_every_command_of_the_chapter(self):
        """All but the package's playbook, which has a test of its own to run beside this one."""
        commands = [line for language, name, body in doc_blocks() if language == "sh"
                    for line in body.splitlines() if line.strip()]
        self.assertEqual(sorted(commands), sorted(self.expected()))  # none unchecked, none missing
        for command in commands:
            if command != self.INSTALL:
                with self.subTest(command=command):
                    self.check(command)

    def test_the_playbook_that_installs_the_package_first(self):
        if not self.hosts.fresh:
            self.skipTest("hosts with a /usr of their own need network namespaces (root)")
        packages = subprocess.run(["dpkg-query", "-W"], capture_output=True).stdout
        make_package(self.work, os.path.join(BIN, "qn"))
        before = self.sh("ssh app1 qn --version")
        self.assertEqual(before.returncode, 127, before.stdout + before.stderr)
        self.check(self.INSTALL)
        # The package went to the hosts' own /usr, not to this machine's.
        self.assertEqual(subprocess.run(["dpkg-query", "-W"], capture_output=True).stdout, packages)

    def test_what_the_statuses_mean_across_hosts(self):
        cases = [
            # (command, exit status)
            ("ssh refused qn - < job.qn", 255),
            ("ssh noqn qn - < job.qn", 127),
            ("echo 'begin WriteLn(1, 2); end.' | ssh web1 qn -", 2),
            ("printf \"begin\\n  WriteLn(IntToStr(StrToInt('x')));\\nend.\" | ssh web1 qn -", 1),
            ("parallel-ssh -H web1 -H web2 -I -t 20 qn - 999999999 < job.qn", 5),
            ("parallel-ssh -H web1 -H refused -I -t 20 qn - < job.qn", 4),
            ("parallel-ssh -H web1 -H silent -I -t 2 qn - < job.qn", 3),
        ]
        for command, status in cases:
            with self.subTest(command=command):
                done = self.sh(command)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
        # Ansible: a script that ends with another status fails its host (2), a
        # host ssh cannot reach is unreachable (4).
        with open(os.path.join(self.work, "run-job.yml")) as f:
            playbook = f.read()
        with open(os.path.join(self.work, "failing.yml"), "w") as f:
            f.write(playbook.replace("cmd: job.qn", "cmd: job.qn 999999999"))
        with open(os.path.join(self.work, "reach.ini"), "w") as f:
            f.write("[servers]\nweb1\nrefused\n")
        for command, status, recap in [
            ("ansible-playbook -i hosts.ini failing.yml", 2, r"web1 +: ok=0 +changed=0 +unreachable=0 +failed=1"),
            ("ansible-playbook -i reach.ini run-job.yml", 4, r"refused +: ok=0 +changed=0 +unreachable=1"),
        ]:
            with self.subTest(command=command):
                done = self.sh(command)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertRegex(done.stdout, recap)


if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
