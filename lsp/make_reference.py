#!/usr/bin/env python3
"""Writes the server's built-in reference as C++: the help page of each
routine (doc/routines/NAME.md), the editor's code templates and the codes
that the messages chapter has an entry for, so that
hover and completion show the reference text without the installed help.

usage: make_reference.py DOC_DIR TEMPLATES_FILE OUT_CPP
"""
import pathlib
import re
import sys


def c_string(text):
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif 32 <= byte < 127 and ch != "?":
            out.append(ch)
        else:
            out.append("\\%03o" % byte)  # octal: never swallows the next character
    return '"' + "".join(out) + '"'


def routine_pages(doc_dir):
    pages = []
    for path in sorted((doc_dir / "routines").glob("*.md")):
        lines = path.read_text(encoding="utf-8").splitlines()
        if not lines or not lines[0].startswith("# "):
            continue
        name = lines[0][2:].strip()
        body = "\n".join(lines[1:]).strip("\n")
        # Examples that the help runs are Quarn code to an editor.
        body = body.replace("```qn-run", "```quarn").replace("```pascal", "```quarn")
        pages.append((name, body))
    return pages


def templates(path):
    # The editor reads the file as Latin-1: "[name | description]", then the
    # body up to the next header; its last blank line is dropped.
    text = path.read_bytes().decode("latin-1")
    header = re.compile(r"^\[(\S+) \|(.*)\]$")
    entries = []
    for line in re.split(r"\r\n|\n|\r", text):
        match = header.match(line)
        if match:
            if entries and entries[-1][2] and not entries[-1][2][-1].strip():
                entries[-1][2].pop()
            entries.append((match.group(1), match.group(2).strip(), []))
        elif entries:
            entries[-1][2].append(line)
    if entries and entries[-1][2] and not entries[-1][2][-1].strip():
        entries[-1][2].pop()
    return [(name, description, "\n".join(body)) for name, description, body in entries]


def message_anchors(doc_dir):
    text = (doc_dir / "messages.md").read_text(encoding="utf-8")
    return sorted(set(re.findall(r'<span id="(e[cwh]\w+)"></span>', text)))


def main():
    doc_dir, templates_file, out = map(pathlib.Path, sys.argv[1:4])
    lines = [
        "// Made by lsp/make_reference.py from doc/routines and the editor's templates.",
        '#include "lsp/reference.h"',
        "",
        "namespace quarn::lsp {",
        "",
        "const std::vector<RoutinePage>& RoutinePages() {",
        "  static const std::vector<RoutinePage> pages = {",
    ]
    for name, body in routine_pages(doc_dir):
        lines.append("      {%s, %s}," % (c_string(name), c_string(body)))
    lines += ["  };", "  return pages;", "}", "",
              "const std::vector<CodeTemplate>& CodeTemplates() {",
              "  static const std::vector<CodeTemplate> list = {"]
    for name, description, body in templates(templates_file):
        lines.append("      {%s, %s, %s}," % (c_string(name), c_string(description), c_string(body)))
    lines += ["  };", "  return list;", "}", "",
              "const std::vector<std::string_view>& MessageAnchors() {",
              "  static const std::vector<std::string_view> codes = {"]
    for code in message_anchors(doc_dir):
        lines.append("      %s," % c_string(code))
    lines += ["  };", "  return codes;", "}", "", "}  // namespace quarn::lsp", ""]
    out.parent.mkdir(parents=True, exist_ok=True)
    text = "\n".join(lines)
    if not out.exists() or out.read_text(encoding="utf-8") != text:
        out.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
