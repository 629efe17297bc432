#!/usr/bin/env python3
"""The docs held to the programs, so that neither drifts from the other unseen.

- Every option in the --help of s3timer-report, s3timer-client, s3timer-fleet and s3timer-ab is
  a tag of the OPTIONS section of its man page (as the build renders it), and every tag there,
  and every option of the page's SYNOPSIS, is in the --help.
- The shell examples of README.md, package/README.md and docs/*.md (indented code, ``` blocks,
  and inline code that starts with one of the programs) name only options that program's --help
  gives, and only paths of the tree that exist: the scripts they run, the files they read.
- Each man page's SEE ALSO names every other page of the project.
- The links between README.md and docs/*.md lead to files that exist and to headings they have.
- The CI gate of docs/ci.md, run as the page gives it (with a stand-in s3timer that serves runs of
  tests/corpus/), fails on runs whose every sample is 1.8 times the baseline's, passes on other
  runs of the same store, and fails with s3timer's status when the store is down.
- Each check is shown to see its fault: every option taken out of a man page in turn, an unknown
  option put into every example in turn, every link's target made wrong in turn, and the gate
  weakened in each of the ways that let a regression through (no `set -e`, no --fail-on-slower,
  one compared run) must each be reported. A parser that silently found nothing would pass
  everything; this makes it fail instead.

The --help comes from the built programs, so that the test follows whatever options land.

    tests/docs/docs_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

OPTION = r"-{1,2}[A-Za-z0-9][A-Za-z0-9-]*"
# What follows an option's name in an example: its value after "=", or nothing.
OPTION_WORD = re.compile(r"(" + OPTION + r")(=.*)?$")

# The programs the docs show with options, where each one lives: built, or a script of fleet/ or
# compare/.
# The batch script takes no options of its own: a word like one after it is a mistake.
PROGRAMS = {
    "s3timer-report": "build",
    "s3timer-client": "fleet",
    "s3timer-fleet": "fleet",
    "s3timer.sbatch": "fleet",
    "s3timer-ab": "compare",
}
WITH_MAN_PAGE = ("s3timer-report", "s3timer-client", "s3timer-fleet", "s3timer-ab")
# Every page the project installs, s3timer's own (whose options are its settings) among them.
MAN_PAGES = WITH_MAN_PAGE + ("s3timer",)


def program_path(name, source, build):
    return build / name if PROGRAMS[name] == "build" else source / PROGRAMS[name] / name


def help_text(name, source, build):
    path = program_path(name, source, build)
    command = [str(path)] if PROGRAMS[name] == "build" else ["sh", str(path)]
    done = subprocess.run(command + ["--help"], capture_output=True, text=True, timeout=60,
                          env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"})
    if done.returncode != 0:
        raise SystemExit(f"docs: {name} --help ended with status {done.returncode}")
    return done.stdout


def help_options(text):
    """The options of a --help: the lines that start, indented a little, with option names."""
    found = set()
    start = re.compile(r" {1,6}(" + OPTION + r"(?:, " + OPTION + r")*)(?=[ =]|$)")
    for line in text.splitlines():
        match = start.match(line)
        if match:
            found.update(match.group(1).split(", "))
    return found


def roff_text(line):
    """A roff line as plain words: the macro name, font changes and quotes gone."""
    line = re.sub(r"^\.[A-Za-z]+\s*", "", line)
    line = line.replace(r"\-", "-").replace(r"\~", " ").replace(r"\ ", " ")
    line = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", line)
    line = re.sub(r"\\\(..|\\\[[^]]*\]|\\.", " ", line)
    return line.replace('"', " ")


def options_in(text):
    return set(re.findall(r"(?<![\w-])" + OPTION, text))


def man_options(roff):
    """The options a man page gives: its OPTIONS section's tags, and its SYNOPSIS's options."""
    tags, synopsis = {}, set()
    section, tag_next = None, False
    for number, line in enumerate(roff.splitlines(), 1):
        if line.startswith(".SH"):
            section = roff_text(line).strip()
            tag_next = False
            continue
        if section == "SYNOPSIS" and not line.startswith('.\\"'):
            synopsis |= options_in(roff_text(line))
        elif section == "OPTIONS":
            if tag_next:
                for option in options_in(roff_text(line)):
                    tags[option] = number
                tag_next = False
            elif line.startswith(".TP"):
                tag_next = True
    return tags, synopsis


def compare_man(name, helped, roff, page):
    tags, synopsis = man_options(roff)
    problems = []
    for option in sorted(helped - set(tags)):
        problems.append(f"{page}: {name} --help gives {option}, which OPTIONS does not")
    for option, number in sorted(tags.items()):
        if option not in helped:
            problems.append(f"{page}:{number}: {option} is not in {name} --help")
    for option in sorted(synopsis - helped):
        problems.append(f"{page}: SYNOPSIS names {option}, which {name} --help does not")
    return problems


def see_also(roff):
    """The pages a man page's SEE ALSO names, as (NAME, SECTION), with the line of each."""
    lines = roff.splitlines()
    start = lines.index(".SH SEE ALSO") if ".SH SEE ALSO" in lines else len(lines)
    named = {}
    for i in range(start + 1, len(lines)):
        if lines[i].startswith(".SH "):
            break
        found = re.match(r"\.BR (\S+) \((\d)\)", lines[i])
        if found:
            named[(found[1].replace("\\-", "-"), found[2])] = i
    return named


def check_see_also(pages):
    """Each page's SEE ALSO names every other page of the project, so that a reader of any one
    finds the rest."""
    problems = []
    for name, (page, roff) in pages.items():
        named = {n for n, _ in see_also(roff)}
        for other in sorted(set(pages) - {name}):
            if other not in named:
                problems.append(f"{page}: SEE ALSO does not name {other}(1)")
    return problems


def examples(markdown):
    """(line number, command) for each shell example: indented code after a blank line or more
    code, ``` blocks, and inline code that starts with a program; continued lines joined."""
    found = []
    fenced = False
    previous = ""  # "blank", "code" or "text"
    pending = None
    for number, line in enumerate(markdown.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            previous = "blank"
            continue
        code = fenced or (line.startswith("    ") and previous in ("blank", "code"))
        if code:
            command = line.strip()
            if command.startswith("$ "):
                command = command[2:]
            if pending:
                pending = (pending[0], pending[1] + " " + command)
            else:
                pending = (number, command)
            if pending[1].endswith("\\"):
                pending = (pending[0], pending[1][:-1])
            else:
                found.append(pending)
                pending = None
            previous = "code"
            continue
        if pending:
            found.append(pending)
            pending = None
        previous = "blank" if not line.strip() else "text"
        for span in re.findall(r"`([^`]+)`", line):
            if span.split(" ", 1)[0] in PROGRAMS:
                found.append((number, span))
    return found


def tokens(command):
    lexer = shlex.shlex(command, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    try:
        return list(lexer)
    except ValueError:  # unbalanced quotes in sample output, not a command
        return command.split()


def tree_path(word, source):
    """The path of the tree a word names, or None: relative, with a first part that is one of
    the tree's own top-level folders, and no pattern or placeholder in it."""
    if re.search(r"[*?\[<>$~…]|NNNN", word) or word.startswith(("/", "-")) or "=" in word:
        return None
    first = word.split("/", 1)[0]
    if "/" not in word or first == "build" or not (source / first).is_dir():
        return None
    return source / word


def check_example(command, helped, source, build):
    """What is wrong with one example: options its program lacks, paths the tree lacks."""
    problems = []
    words = tokens(command)
    program = None
    after_dashes = False
    redirect = False
    for word in words:
        if redirect:
            redirect = False
            continue
        # A redirection's file is the shell's, and a pipe, list or subshell ends a command.
        if word and set(word) <= set("<>&") and set(word) & set("<>"):
            redirect = True
            continue
        if word and set(word) <= set("|&;()"):
            program, after_dashes = None, False
            continue
        name = word.rsplit("/", 1)[-1]
        if name in PROGRAMS and not word.startswith("-"):
            if word.startswith("build/") and not (build / word[len("build/"):]).exists():
                problems.append(f"runs {word}, which the build does not make")
            program, after_dashes = name, False
            continue
        path = tree_path(word, source)
        if path is not None and not path.exists():
            problems.append(f"names {word}, which the tree does not have")
        if program is None or after_dashes or word == "-" or not word.startswith("-"):
            continue
        if word == "--":
            after_dashes = True
            continue
        match = OPTION_WORD.match(word)
        option = match.group(1) if match else word
        if option not in helped.get(program, set()):
            problems.append(f"gives {program} {option}, which its --help does not")
    return problems


def is_example(command, source):
    """Whether an example is one to check: it runs one of the programs or a script of the tree."""
    return any((word.rsplit("/", 1)[-1] in PROGRAMS and not word.startswith("-")) or
               (word.endswith(".sh") and tree_path(word, source) is not None)
               for word in tokens(command))


def slug(heading):
    """The anchor a Markdown renderer gives a heading: lower case, punctuation gone, "-" for " "."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower().replace("`", ""))
    return text.replace(" ", "-")


def links(markdown):
    """(line number, target) of each relative link: [text](target), not a URL or a bare anchor."""
    found = []
    for number, line in enumerate(markdown.splitlines(), 1):
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            if not re.match(r"[a-z]+:", target):
                found.append((number, target))
    return found


def check_link(doc, target):
    """What is wrong with a link from doc: a file that does not exist, a heading it lacks."""
    path, _, anchor = target.partition("#")
    file = (doc.parent / path).resolve() if path else doc
    if not file.exists():
        return [f"links to {target}, which does not exist"]
    if anchor and file.suffix == ".md":
        headings = {slug(line.lstrip("#")) for line in file.read_text().splitlines()
                    if re.match(r"#{1,6} ", line)}
        if anchor not in headings:
            return [f"links to {target}, whose page has no such heading"]
    return []


# A stand-in s3timer for the gate: each call serves the next of the runs put in its folder, and
# once none is left it does what s3timer does against a store that is down.
STUB_S3TIMER = """#!/bin/sh
n=$(cat "$STUB_DIR/count" 2>/dev/null || echo 0)
n=$((n + 1))
echo "$n" >"$STUB_DIR/count"
if [ -f "$STUB_DIR/new-$n.csv" ]; then exec cat "$STUB_DIR/new-$n.csv"; fi
echo endpoint,nanoseconds
echo "2027/01/03 17:29:44 Put \\"http://127.0.0.1:1/b/\\": Couldn't connect to server" >&2
exit 1
"""

CORPUS = "tests/corpus/runs"
BASELINE = ["01-quiet-plain.csv", "03-quiet-plain.csv", "05-quiet-plain.csv"]
# (what the new runs are, the corpus runs they are made of, the factor on every sample, the gate's
# exit status as docs/ci.md gives it): None for no runs at all, the store being down.
GATE_CASES = [
    ("every sample x1.8", BASELINE, 1.8, 3),
    ("the store unchanged", ["07-quiet-plain.csv", "09-quiet-plain.csv", "11-quiet-plain.csv"],
     1, 0),
    ("the store down", None, 1, 1),
]


def gate_script(markdown):
    """The CI recipe: the first ```sh block that starts with #!/bin/sh."""
    match = re.search(r"^```sh\n(#!/bin/sh\n.*?)^```", markdown, re.M | re.S)
    return match.group(1) if match else None


def scaled(text, factor):
    lines = text.splitlines()
    rows = [f"{label},{round(int(ns) * factor)}" for label, ns in
            (line.split(",") for line in lines[1:])]
    return "\n".join([lines[0]] + rows) + "\n"


def check_gate(script, source, build):
    """What is wrong with the gate: each case whose exit status is not the one documented."""
    problems = []
    for what, runs, factor, expected in GATE_CASES:
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            (tmp / "latency-baseline").mkdir()
            (tmp / "stub").mkdir()
            for i, name in enumerate(BASELINE, 1):
                shutil.copy(source / CORPUS / name, tmp / "latency-baseline" / f"run-{i}.csv")
            for i, name in enumerate(runs or [], 1):
                text = (source / CORPUS / name).read_text()
                (tmp / "stub" / f"new-{i}.csv").write_text(scaled(text, factor))
            stub = tmp / "stub" / "s3timer"
            stub.write_text(STUB_S3TIMER)
            stub.chmod(0o755)
            (tmp / "gate.sh").write_text(script)
            env = {"PATH": f"{stub.parent}:{build}:/usr/bin:/bin", "LC_ALL": "C.UTF-8",
                   "STUB_DIR": str(stub.parent), "HOME": str(tmp)}
            done = subprocess.run(["sh", "gate.sh"], cwd=tmp, env=env, capture_output=True,
                                  text=True, timeout=120)
            if done.returncode != expected:
                problems.append(f"the gate on {what} ends with status {done.returncode}, not "
                                f"{expected}: {done.stderr.strip()[-300:]}")
    return problems


# Ways to weaken the gate so that a regression or a store that is down passes: each must be seen.
GATE_FAULTS = [
    ("no set -e", lambda s: re.sub(r"^set -(\w*?)e(\w*)$", lambda m: "set -" + (m[1] + m[2] or "u"),
                                   s, count=1, flags=re.M)),
    ("no --fail-on-slower", lambda s: s.replace(" --fail-on-slower", "", 1)),
    ("one compared run", lambda s: re.sub(r' "\$new/run-[2-9]\.csv"', "", s)),
]


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: docs_test.py SOURCE_DIR BUILD_DIR")
    source, build = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    problems = []

    helped = {name: help_options(help_text(name, source, build)) for name in WITH_MAN_PAGE}
    helped["s3timer.sbatch"] = set()
    pages = {}
    for name in WITH_MAN_PAGE:
        if len(helped[name]) < 3:
            problems.append(f"{name} --help: found only {sorted(helped[name])}: is it parsed?")
        page = build / "man" / f"{name}.1"
        pages[name] = (page, page.read_text())
        problems += compare_man(name, helped[name], pages[name][1], page)

    installed = {name: (build / "man" / f"{name}.1",) for name in MAN_PAGES}
    installed = {name: (page, page.read_text()) for name, (page,) in installed.items()}
    problems += check_see_also(installed)

    docs = [source / "README.md", source / "package" / "README.md"]
    docs += sorted((source / "docs").glob("*.md"))
    shown = {}
    for doc in docs:
        shown[doc] = [(n, c) for n, c in examples(doc.read_text()) if is_example(c, source)]
        if not shown[doc] and doc.parent != source / "docs":
            problems.append(f"{doc}: no example of the programs found: is it parsed?")
        for number, command in shown[doc]:
            for problem in check_example(command, helped, source, build):
                problems.append(f"{doc}:{number}: {problem}: {command}")

    if not any(shown[doc] for doc in docs if doc.parent == source / "docs"):
        problems.append("docs/: no example of the programs found: is it parsed?")

    linked = {doc: links(doc.read_text()) for doc in docs}
    for doc, found in linked.items():
        for number, target in found:
            for problem in check_link(doc, target):
                problems.append(f"{doc}:{number}: {problem}")
    if not linked[source / "README.md"]:
        problems.append("README.md: no link found: is it parsed?")

    ci = source / "docs" / "ci.md"
    gate = gate_script(ci.read_text())
    if gate is None:
        problems.append(f"{ci}: no ```sh block starting with #!/bin/sh: where is the gate?")
    else:
        problems += [f"{ci}: {problem}" for problem in check_gate(gate, source, build)]

    # Each fault put in must be seen; else the checks above could pass on anything.
    if not problems:
        for doc, found in linked.items():
            for number, target in found:
                path, hash_, anchor = target.partition("#")
                wrong = f"{path}#{anchor}-gone" if hash_ else f"{path}.gone"
                if not check_link(doc, wrong):
                    problems.append(f"{doc}:{number}: a wrong link here goes unseen: {wrong}")
        for fault, weaken in GATE_FAULTS:
            weak = weaken(gate)
            if weak == gate:
                problems.append(f"{ci}: the gate cannot be weakened by {fault}: is it as shown?")
            elif not check_gate(weak, source, build):
                problems.append(f"{ci}: the gate with {fault} goes unseen")
        for name, (page, roff) in installed.items():
            for (other, section), i in see_also(roff).items():
                lines = roff.splitlines()
                cut = "\n".join(lines[:i] + lines[i + 1:])
                if not check_see_also({**installed, name: (page, cut)}):
                    problems.append(f"{page}: dropping {other}({section}) from SEE ALSO goes unseen")
        for name, (page, roff) in pages.items():
            lines = roff.splitlines()
            for i, line in enumerate(lines):
                if i and lines[i - 1].startswith(".TP") and options_in(roff_text(line)):
                    dropped = "\n".join(lines[:i] + lines[i + 1:])
                    if not compare_man(name, helped[name], dropped, page):
                        problems.append(f"{page}:{i + 1}: dropping this tag goes unseen")
        for doc in docs:
            for number, command in shown[doc]:
                for program in PROGRAMS:
                    if re.search(r"(^|[\s/])" + re.escape(program) + r"(\s|$)", command):
                        wrong = re.sub(r"(^|[\s/])(" + re.escape(program) + r")(\s|$)",
                                       r"\1\2 --no-such-option\3", command, count=1)
                        if not check_example(wrong, helped, source, build):
                            problems.append(f"{doc}:{number}: an unknown option here goes "
                                            f"unseen: {wrong}")

    for problem in problems:
        print(f"FAIL: {problem}", file=sys.stderr)
    checked = sum(len(v) for v in shown.values())
    print(f"docs: {sum(len(v) for v in helped.values())} options of --help, {checked} examples, "
          f"{sum(len(v) for v in linked.values())} links, {len(GATE_CASES)} gate cases")
    if problems:
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
