#!/usr/bin/env python3
"""The man pages against the programs' --help texts.

    man_pages.py DOCS_DIR PROGRAM...

For each PROGRAM (a built timconv or timpack), DOCS_DIR/NAME.1 must list in
its OPTIONS section every option that `PROGRAM --help` lists, and no option
that --help does not know; its title must name the program in section 1; and
groff, where it is installed, must format it without a warning.
"""
import os
import re
import shutil
import subprocess
import sys

# An option line of --help: two or more spaces, then "-x, --long" or
# "--long" or "-x"; continuation lines start with a word, not a dash.
HELP_OPTION = re.compile(r"^ {2,}(?:(-[A-Za-z]), )?(--[a-z][a-z-]*|-[A-Za-z])(?=\s|$)")
OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z-]*|-[A-Za-z])(?![\w])")


def help_options(program):
    result = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise SystemExit(f"{program} --help: status {result.returncode}")
    options = set()
    for line in result.stdout.splitlines():
        match = HELP_OPTION.match(line)
        if match:
            options.update(group for group in match.groups() if group)
    if not {"--help", "--version"} <= options:
        raise SystemExit(f"{program} --help: no option list found in:\n{result.stdout}")
    return options


def plain(roff_line):
    """A roff line's text without the escapes that matter for option names."""
    text = roff_line.replace("\\-", "-").replace("\\&", "").replace("\\|", "")
    text = re.sub(r"\\f[BIRP]|\\f\(..|\\f\[[^]]*\]", "", text)
    text = re.sub(r"^\.(B|I|R|BR|RB|BI|IB|RI|IR)\s", "", text)
    return text.replace('"', "")


def man_options(path):
    """The option names in the tags (the line after .TP) of the OPTIONS section."""
    with open(path, encoding="utf-8") as page:
        lines = page.read().splitlines()
    title = next((line for line in lines if line.startswith(".TH ")), None)
    sections = [i for i, line in enumerate(lines) if line.startswith(".SH ")]
    start = next((i for i in sections if lines[i].split(None, 1)[1].strip('"') == "OPTIONS"), None)
    if start is None:
        raise SystemExit(f"{path}: no OPTIONS section")
    end = next((i for i in sections if i > start), len(lines))
    options = set()
    for i in range(start, end - 1):
        if lines[i].startswith(".TP"):
            options.update(OPTION.findall(plain(lines[i + 1])))
    return title, options


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    docs = sys.argv[1]
    failures = []
    for program in sys.argv[2:]:
        name = os.path.basename(program)
        name = name[:-4] if name.endswith(".exe") else name
        page = os.path.join(docs, name + ".1")
        wanted = help_options(program)
        title, listed = man_options(page)
        if title is None or not re.match(rf'^\.TH "?{name.upper()}"? "?1"?(\s|$)', title):
            failures.append(f"{page}: the title is not {name.upper()} in section 1: {title}")
        for option in sorted(wanted - listed):
            failures.append(f"{page}: {option} (in {name} --help) is not in OPTIONS")
        for option in sorted(listed - wanted):
            failures.append(f"{page}: {option} is in OPTIONS but not in {name} --help")
        groff = shutil.which("groff")
        if groff:
            result = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-z", page],
                                    capture_output=True, text=True, timeout=30)
            if result.returncode != 0 or result.stderr.strip():
                failures.append(f"{page}: groff: status {result.returncode}: {result.stderr.strip()}")
        print(f"{name}: {len(wanted)} options in --help: {' '.join(sorted(wanted))}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
