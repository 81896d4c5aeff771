#!/usr/bin/env python3
"""Checks the editor configurations of doc/debugging.md without the editors'
debugger plugins: the JSON ones parse and name `qn --dap`; the Neovim one runs
in headless Neovim against a stand-in `dap` module and then starts the
adapter it configured and gets an answer to initialize; the Emacs one is
evaluated by emacs --batch against stand-ins for dap-mode's two functions.
Usage: editor_configs.py DOC QN. Exit 77 when neither nvim nor emacs is there.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

doc, qn = sys.argv[1], os.path.abspath(sys.argv[2])
text = open(doc, encoding="utf-8").read()
blocks = {}
for lang, body in re.findall(r"```(\w+)\n(.*?)```", text, re.S):
    blocks.setdefault(lang, []).append(body)
failures = []
ran = []


def check(name, ok, detail=""):
    ran.append(name)
    if not ok:
        failures.append("%s: %s" % (name, detail))


# VS Code's launch.json and Kate's settings are JSON.
launch, kate = (json.loads(b) for b in blocks["json"][:2])
check("vscode launch.json", launch["configurations"][0]["type"] == "quarn" and
      launch["configurations"][0]["request"] == "launch", launch)
check("kate settings", kate["dap"]["quarn"]["run"]["command"] == ["qn", "--dap"] and
      kate["dap"]["quarn"]["configurations"]["launch (debug)"]["request"]["command"] == "launch", kate)

scratch = tempfile.mkdtemp(prefix="qn-editor-configs-")
bindir = os.path.join(scratch, "bin")
os.mkdir(bindir)
os.symlink(qn, os.path.join(bindir, "qn"))  # the configurations say plain `qn`
env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"])

if shutil.which("nvim"):
    lua = os.path.join(scratch, "check.lua")
    with open(lua, "w") as f:
        f.write("package.loaded.dap = { adapters = {}, configurations = {} }\n")
        f.write(blocks["lua"][0])
        f.write(r"""
local a = require('dap').adapters.quarn
local body = '{"seq":1,"type":"request","command":"initialize","arguments":{"adapterID":"quarn"}}'
local got = ''
local job = vim.fn.jobstart(vim.list_extend({ a.command }, a.args), {
  on_stdout = function(_, data) got = got .. table.concat(data, '\n') end,
})
vim.fn.chansend(job, 'Content-Length: ' .. #body .. '\r\n\r\n' .. body)
vim.wait(5000, function() return got:find('"command":"initialize"') ~= nil end)
vim.fn.jobstop(job)
local ok = got:find('"success":true') ~= nil and require('dap').configurations.quarn[1].program == '${file}'
io.stdout:write(ok and 'NVIM-OK\n' or ('NVIM-FAILED ' .. got .. '\n'))
vim.cmd('qa!')
""")
    done = subprocess.run(["nvim", "--headless", "-u", "NONE", "-c", "luafile " + lua, "-c", "qa!"], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    out = done.stdout.decode(errors="replace")
    check("neovim nvim-dap configuration", "NVIM-OK" in out, out)

if shutil.which("emacs"):
    el = os.path.join(scratch, "check.el")
    with open(el, "w") as f:
        f.write("""(defvar qn-provider nil)
(defvar qn-template nil)
(defun dap-register-debug-provider (name fn) (setq qn-provider (cons name fn)))
(defun dap-register-debug-template (name conf) (setq qn-template (cons name conf)))
(defun dap-debug (conf) conf)
(provide 'dap-mode)
""")
        f.write(blocks["elisp"][0])
        f.write("""
(let* ((conf (funcall (cdr qn-provider) (copy-sequence (cdr qn-template))))
       (server (plist-get conf :dap-server-path))
       (launched (with-temp-buffer
                   (setq buffer-file-name "/tmp/job.qn")
                   (prog1 (dap-debug (copy-sequence conf)) (setq buffer-file-name nil)))))
  (princ (if (and (equal (car qn-provider) "quarn") (equal server '("qn" "--dap"))
                  (equal (plist-get conf :type) "quarn")
                  (equal (plist-get launched :program) "/tmp/job.qn"))
             "EMACS-OK\\n" (format "EMACS-FAILED %S\\n" conf))))
""")
    done = subprocess.run(["emacs", "--batch", "-Q", "-l", el], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    out = done.stdout.decode(errors="replace")
    check("emacs dap-mode configuration", "EMACS-OK" in out, out)

shutil.rmtree(scratch, ignore_errors=True)
print("checked: " + ", ".join(ran))
for f in failures:
    print("FAILED " + f)
if failures:
    sys.exit(1)
if not shutil.which("nvim") and not shutil.which("emacs"):
    print("neither nvim nor emacs is installed: only the JSON was checked")
    sys.exit(77)
