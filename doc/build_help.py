#!/usr/bin/env python3
"""Builds the HTML help from the Markdown sources in this folder.

One page, index.html: the chapters named in contents.txt, then every routine
of routines/NAME.md in the groups contents.txt gives them (routines it does
not name go into a last group). Each routine's section has the id NAME, the
routine's name in lower case, which is what the editor's F1 opens
(index.html#copyfile). Markdown goes through Debian's cmark-gfm, the
CommonMark converter with GitHub's tables, which the chapters use.

Usage: build_help.py SOURCE_DIR OUTPUT_DIR [CMARK_GFM]
"""
import html
import os
import re
import subprocess
import sys


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def to_html(cmark, markdown):
    # --unsafe keeps the few <span id=...> anchors the chapters place.
    done = subprocess.run([cmark, "--unsafe", "-e", "table"], input=markdown.encode("utf-8"),
                          stdout=subprocess.PIPE, check=True)
    return done.stdout.decode("utf-8")


def shift_headings(text, by):
    def repl(m):
        level = min(6, int(m.group(2)) + by)
        return "<%sh%d" % (m.group(1), level)
    return re.sub(r"<(/?)h([1-6])", repl, text)


def fenced_labels(text):
    # Examples are marked ```qn (compiled by the tests) or ```qn-run
    # (compiled and run); ```output shows what a qn-run example prints.
    text = text.replace('<pre><code class="language-qn-run">',
                        '<pre class="example"><code class="language-qn">')
    text = text.replace('<pre><code class="language-qn">',
                        '<pre class="example"><code class="language-qn">')
    text = text.replace('<pre><code class="language-output">', '<pre class="output"><code>')
    # Older entries mark their examples ```pascal, like declarations: a whole
    # program is an example.
    def program(m):
        if re.search(r"end\.\s*$", m.group(1), re.I):
            return '<pre class="example"><code class="language-qn">' + m.group(1) + "</code></pre>"
        return m.group(0)
    return re.sub(r'<pre><code class="language-pascal">(.*?)</code></pre>', program, text, flags=re.S)


def read_parameter_names(path):
    """{routine in lower case: [shown parameter name]} of parameter_names.txt."""
    names = {}
    for line in read(path).splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        routine, _, listed = line.partition(":")
        names[routine.strip().lower()] = [n.strip() for n in listed.split(",")]
    return names


HEADING = re.compile(r"\b(procedure|function)(\s+)([A-Za-z_]\w*)\s*\(([^()]*)\)", re.I)


def with_shown_names(markdown, routine, shown):
    """The page with its routine's first heading giving the shown parameter
    names; the declared types and modes stay. A heading whose parameter count
    differs from the table is an error of the table."""
    def rename(m):
        if m.group(3).lower() != routine:
            return m.group(0)
        groups, i = [], 0
        for group in m.group(4).split(";"):
            names, _, ptype = group.partition(":")
            words = names.split()
            mode = words[0] + " " if words and words[0].lower() in ("var", "const", "out") else ""
            count = len(names[len(mode):].split(",")) if mode else len(names.split(","))
            new = shown[i:i + count]
            i += count
            groups.append("%s%s: %s" % (mode, ", ".join(new), ptype.strip()))
        if i != len(shown):
            raise SystemExit("parameter_names.txt: %s has %d names, its heading %d parameters"
                             % (routine, len(shown), i))
        return "%s%s%s(%s)" % (m.group(1), m.group(2), m.group(3), "; ".join(groups))
    return HEADING.sub(rename, markdown, count=1)


def title_of(markdown, fallback):
    m = re.search(r"^#\s+(.+?)\s*$", markdown, re.M)
    return m.group(1).strip() if m else fallback


def parse_contents(path):
    """chapters: [stem]; groups: [(title, [routine stem])]."""
    chapters, groups = [], []
    for line in read(path).splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("chapter "):
            chapters.append(line.split(None, 1)[1])
        elif line.startswith("group "):
            groups.append((line.split(None, 1)[1], []))
        elif groups:
            groups[-1][1].extend(w.lower() for w in line.split())
        else:
            raise SystemExit("contents.txt: routine names before the first group: " + line)
    return chapters, groups


STYLE = """
body { font-family: "Liberation Sans", Arial, sans-serif; max-width: 60em; margin: 1em auto;
       padding: 0 1em; line-height: 1.45; color: #1d1d1d; }
nav { columns: 3 14em; font-size: 0.92em; }
nav h3 { break-after: avoid; margin-bottom: 0.2em; }
nav ul { list-style: none; padding-left: 0.5em; margin-top: 0; }
section.routine { border-top: 1px solid #ccc; margin-top: 1.5em; }
code, pre { font-family: "Liberation Mono", monospace; }
pre { background: #f4f4f0; padding: 0.5em 0.8em; overflow-x: auto; }
pre.example { border-left: 3px solid #6a8f3a; }
pre.output { background: #1f1f1f; color: #e8e8e8; }
pre.output::before { content: "Output"; display: block; font-size: 0.8em; color: #9a9a9a; }
table { border-collapse: collapse; }
td, th { border: 1px solid #ccc; padding: 0.2em 0.5em; vertical-align: top; text-align: left; }
a.top { font-size: 0.85em; }
"""


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    src, out = sys.argv[1], sys.argv[2]
    cmark = sys.argv[3] if len(sys.argv) > 3 else "cmark-gfm"
    chapters, groups = parse_contents(os.path.join(src, "contents.txt"))

    shown_names = read_parameter_names(os.path.join(src, "parameter_names.txt"))
    routine_dir = os.path.join(src, "routines")
    routines = {}
    for name in sorted(os.listdir(routine_dir)):
        if name.endswith(".md"):
            stem = name[:-3]
            if stem != stem.lower():
                raise SystemExit("routines/%s: file names are routine names in lower case" % name)
            routines[stem] = read(os.path.join(routine_dir, name))
            if stem in shown_names:
                routines[stem] = with_shown_names(routines[stem], stem, shown_names[stem])

    listed = set()
    for _, names in groups:
        for n in names:
            if n in listed:
                raise SystemExit("contents.txt names %s twice" % n)
            listed.add(n)
    # A routine still without its file is left out here; the tests name it.
    groups = [(title, [n for n in names if n in routines]) for title, names in groups]
    rest = sorted(set(routines) - listed)
    if rest:
        groups.append(("Other routines", rest))

    nav, body = [], []
    nav.append("<h3>Chapters</h3><ul>")
    for stem in chapters:
        md = read(os.path.join(src, stem + ".md"))
        title = title_of(md, stem)
        nav.append('<li><a href="#%s">%s</a></li>' % (stem, html.escape(title)))
        part = shift_headings(fenced_labels(to_html(cmark, md)), 1)
        body.append('<section id="%s" class="chapter">\n%s</section>' % (stem, part))
    nav.append("</ul>")

    for title, names in groups:
        gid = "group-" + re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")
        nav.append('<h3><a href="#%s">%s</a></h3><ul>' % (gid, html.escape(title)))
        body.append('<h2 id="%s">%s</h2>' % (gid, html.escape(title)))
        for n in names:
            md = routines[n]
            shown = title_of(md, n)
            nav.append('<li><a href="#%s">%s</a></li>' % (n, html.escape(shown)))
            part = shift_headings(fenced_labels(to_html(cmark, md)), 2)
            body.append('<section id="%s" class="routine">\n%s<p><a class="top" href="#top">'
                        'Contents</a></p></section>' % (n, part))
        nav.append("</ul>")

    page = ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>Quarn Editor help</title>\n<style>%s</style>\n</head>\n<body>\n"
            "<h1 id=\"top\">Quarn Editor help</h1>\n<nav>\n%s\n</nav>\n%s\n</body>\n</html>\n"
            % (STYLE, "\n".join(nav), "\n".join(body)))

    ids = re.findall(r'\bid="([^"]+)"', page)
    seen = set()
    for i in ids:
        if i in seen:
            raise SystemExit("the help has the anchor id %s twice" % i)
        seen.add(i)

    os.makedirs(out, exist_ok=True)
    target = os.path.join(out, "index.html")
    with open(target + ".tmp", "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(target + ".tmp", target)


if __name__ == "__main__":
    main()
