#!/usr/bin/env python3
"""Mutation runs: plants one small, realistic change at a time in the code of an area (or in the
lines a diff changed), rebuilds incrementally, runs that area's tests and reports the changes no
test noticed, with file:line and the change. It tells where the tests would let a real slip
through; it is a tool for developers, not a gate of CI.

Operators (each mutant is exactly one of them, at one place):
  cmp     flip a comparison: < and <=, > and >=, == and != (only with a space on both sides, so
          that template brackets and shifts are left alone)
  bool    flip a boolean literal (true and false)
  negate  negate the condition of an if: if (c) becomes if (!(c))
  drop    drop a statement that is a call or an assignment (or ++/--): it becomes (void)0;
  const   change an integer constant: 0 to 1, 1 to 0 or 2, n to n+1, n-1, n*2 or n/2
  errret  make an error return succeed: return -N / return false / return kSomeError / return
          1xxx become return 0 / return true / return {} (0 for our integer result codes)
  reset   skip a state reset: drop an assignment of a member to 0/false/nullptr/empty, or its
          clear()/reset()
Comments, strings, preprocessor lines, static_asserts, array sizes in declarations, pure virtual
"= 0" and log statements are left alone. A mutant that does not compile counts as "did not
build", never as noticed.

Safety: the original bytes of the file being mutated are kept in memory and in a backup file in
the build folder before the change is written; they are written back after every mutant and on
every way out (normal end, exception, SIGINT, SIGTERM, SIGHUP, atexit). A backup left by a run
that was killed outright (SIGKILL, power) makes the next start refuse until `--restore` put it
back. After the run the mutated files are byte for byte as before (git agrees) and the build
folder is rebuilt once, so it matches the tree again.

Areas live in scripts/mutate-areas.txt; known equivalent mutants (changes that cannot alter
behaviour) in scripts/mutate-equivalent.txt, each line "path:hash operator reason". A survivor's
key is printed with it; `--mark-equivalent KEY --reason TEXT` appends it.

Examples:
  scripts/mutate.py --area service --max 12 --report /tmp/service.md
  scripts/mutate.py --area shell --list                 # candidates, nothing is run
  scripts/mutate.py --diff main                         # lines changed since main, their areas' tests
  scripts/mutate.py --diff HEAD~3 --tests '^kpx_'       # the same with tests of your choice
  scripts/mutate.py --restore                           # after a run that was killed with SIGKILL
"""
import argparse
import atexit
import base64
import configparser
import fcntl
import glob
import hashlib
import json
import os
import random
import re
import shlex
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OPERATORS = ("cmp", "bool", "negate", "drop", "const", "errret", "reset")
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".cxx", ".h", ".hpp")

# ---------------------------------------------------------------------------------------------
# Reading C++: a view of the text of the same length in which comments, the contents of string
# and character literals, and preprocessor lines are blanked out, so that the operators only
# ever match code and offsets stay those of the file.


def code_view(text):
    out = list(text)
    n = len(text)
    i = 0
    line_start = True  # only blanks so far on this line

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if line_start and c in " \t":
            i += 1
            continue
        if line_start and c == "#":
            # A preprocessor line, with its backslash continuations.
            j = i
            while j < n:
                e = text.find("\n", j)
                if e < 0:
                    e = n
                if e > 0 and text[e - 1] == "\\" and e < n:
                    j = e + 1
                    continue
                j = e
                break
            blank(i, j)
            i = j
            continue
        line_start = False
        if text.startswith("//", i):
            e = text.find("\n", i)
            e = n if e < 0 else e
            blank(i, e)
            i = e
            continue
        if text.startswith("/*", i):
            e = text.find("*/", i + 2)
            e = n if e < 0 else e + 2
            blank(i, e)
            i = e
            continue
        m = re.match(r'(?:u8|[uUL])?R"([^()\\ ]{0,16})\(', text[i:i + 24])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            blank(i + m.end() - 1, end - 1)
            i = end
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum() and text[i - 1] not in "uUL"
                                           and i + 1 < n and text[i + 1].isdigit())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, min(j, n))
            i = j + 1
            continue
        i += 1
    return "".join(out)


def line_starts(text):
    starts = [0]
    for m in re.finditer("\n", text):
        starts.append(m.end())
    return starts


def line_of(starts, offset):
    lo, hi = 0, len(starts) - 1
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if starts[mid] <= offset:
            lo = mid
        else:
            hi = mid - 1
    return lo + 1


def matching_paren(cv, open_at):
    depth = 0
    for k in range(open_at, len(cv)):
        if cv[k] == "(":
            depth += 1
        elif cv[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1


# ---------------------------------------------------------------------------------------------
# Mutants.


class Mutant:
    """One change: edits (start, end, replacement) on the file's text, all near one line."""

    def __init__(self, path, text, starts, edits, op):
        self.path = path
        self.edits = sorted(edits)
        self.op = op
        self.line = line_of(starts, self.edits[0][0])
        last = line_of(starts, self.edits[-1][1])
        a = starts[self.line - 1]
        b = starts[last] - 1 if last < len(starts) else len(text)
        span = text[a:b]
        changed = span
        for s, e, r in reversed(self.edits):
            changed = changed[:s - a] + r + changed[e - a:]
        self.original = " ".join(span.split())
        self.changed = " ".join(changed.split())
        self.area = None

    def apply(self, text):
        for s, e, r in reversed(self.edits):
            text = text[:s] + r + text[e:]
        return text

    def key(self):
        digest = hashlib.sha1((self.original + "\n" + self.changed).encode()).hexdigest()[:12]
        return "%s:%s %s" % (self.path, digest, self.op)

    def where(self):
        return "%s:%d" % (self.path, self.line)

    def describe(self, width=150):
        def cut(s):
            return s if len(s) <= width else s[:width - 1] + "…"
        return "%s  %s  %s → %s" % (self.where(), self.op, cut(self.original), cut(self.changed))


CMP_FLIP = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
KEYWORDS = {"return", "delete", "throw", "new", "case", "goto", "co_return", "co_yield", "sizeof",
            "static_assert", "if", "while", "for", "switch", "do", "else", "using", "typedef",
            "template", "typename", "public", "private", "protected", "default", "break",
            "continue", "const", "static", "auto", "namespace", "class", "struct", "enum"}
# Statements that only log or assert: dropping them, or changing their constants, is not a
# behaviour a test should hold, so they are no candidates.
LOG_CALL = re.compile(r"^(?:[A-Z0-9_]*LOG[A-Z0-9_]*|log(?!in|out|ic)\w*|\w*[a-z]Log(?:Error|Warning|Info|Debug|Line)?|"
                      r"qDebug|qWarning|qInfo|qCritical|f?printf|puts|perror|assert|Q_ASSERT\w*|"
                      r"RTC_D?CHECK\w*|Q_UNUSED|av_log\w*)$")
LVALUE = r"\*?[A-Za-z_]\w*(?:(?:\.|->|::)[A-Za-z_]\w*|\[[^\]]*\])*"
ASSIGN = re.compile(r"^(" + LVALUE + r")\s*(=|\+=|-=|\*=|/=|%=|\|=|&=|\^=|<<=|>>=)\s*(?!=)(.*);$")
INCDEC = re.compile(r"^(?:(?:\+\+|--)" + LVALUE + "|" + LVALUE + r"(?:\+\+|--));$")
CALL = re.compile(r"^(?:(?:emit|Q_EMIT)\s+)?((?:[A-Za-z_]\w*(?:<[^;()]*>)?(?:::|\.|->))*~?[A-Za-z_]\w*)"
                  r"\s*(?:<[^;()]*>)?\s*\(")
MEMBER = re.compile(r"(^m_|^m[A-Z]|_$|\.|->|^this->)")
RESET_VALUE = re.compile(r"^(0|0[uUlL]*|0\.0f?|false|nullptr|NULL|\{\}|\"\"|-1|"
                         r"(?:std::)?\w+(?:<[^;]*>)?\(\)|[A-Z]\w*\(\))$")
RESET_CALL = re.compile(r"(?:\.|->)(clear|reset|fill|squeeze)\s*\(\s*(0|nullptr)?\s*\)\s*;$|"
                        r"^(?:std::)?(?:memset|fill)\s*\(")
ERROR_NAME = re.compile(r"(?i)(err|fail|invalid|bad|refus|denied|missing|notfound|notjoined|"
                        r"nocapacity|uninit|unsupported|timeout|closed|overflow|notpermitted|"
                        r"already|notpublished|notsupported|busy|lost)")
STATEMENT_BEFORE = re.compile(r"([;{})]|[^:]:|^else|^do)$")


def _enclosing_statement_is_log(cv_line):
    m = CALL.match(cv_line.strip())
    return bool(m and LOG_CALL.match(re.split(r"::|\.|->", m.group(1))[-1]))


def mutants_for_text(path, text, lines=None):
    """Every candidate mutant of one file's text (restricted to the given line numbers)."""
    cv = code_view(text)
    starts = line_starts(text)
    cv_lines = cv.split("\n")
    found = []
    seen = set()

    def skip_line(no):
        if lines is not None and no not in lines:
            return True
        s = cv_lines[no - 1]
        return "static_assert" in s or "alignas" in s or _enclosing_statement_is_log(s)

    def add(edits, op):
        line = line_of(starts, edits[0][0])
        if skip_line(line):
            return
        m = Mutant(path, text, starts, edits, op)
        if m.original == m.changed:
            return
        ident = (tuple(m.edits), m.changed)
        if ident in seen:
            return
        seen.add(ident)
        found.append(m)

    # errret first: its edits win over bool's on "return false;".
    for m in re.finditer(r"\breturn\s+(-\s*\d+|false|[1-9]\d{3}|(?:\w+::)*[A-Za-z_]\w*)\s*;", cv):
        value = m.group(1)
        if value == "false":
            repl = "true"
        elif value.startswith("-") or value[0].isdigit():
            repl = "0"
        else:
            last = value.split("::")[-1]
            if not ERROR_NAME.search(last) or re.search(r"(?i)(ok|success)$", last):
                continue
            if last[0].islower() and not re.match(r"k[A-Z]", last):
                continue  # a variable that holds an error is no error branch
            repl = "{}"
        add([(m.start(1), m.end(1), repl)], "errret")

    for m in re.finditer(r"(?<=\S) (<=|>=|==|!=|<|>) (?=\S)", cv):
        op = m.group(1)
        before = cv[starts[line_of(starts, m.start()) - 1]:m.start()]
        if re.search(r"\btemplate\b|\boperator\s*$", before):
            continue
        add([(m.start(1), m.end(1), CMP_FLIP[op])], "cmp")

    for m in re.finditer(r"\b(true|false)\b", cv):
        add([(m.start(), m.end(), "false" if m.group(1) == "true" else "true")], "bool")

    for m in re.finditer(r"\bif\s*\(", cv):
        if re.match(r"\bif\s+constexpr", cv[m.start():m.start() + 20]):
            continue
        open_at = m.end() - 1
        close = matching_paren(cv, open_at)
        if close < 0:
            continue
        cond = cv[open_at + 1:close]
        if ";" in cond or re.match(r"^\s*(const\s+)?[\w:<>]+[\s&*]+\w+\s*(=|\{|:)", cond):
            continue  # a declaration or init-statement in the condition
        add([(open_at + 1, open_at + 1, "!("), (close, close, ")")], "negate")

    _statement_mutants(path, text, cv, cv_lines, starts, add)
    _constant_mutants(cv, cv_lines, starts, add)
    return found


def _statement_mutants(path, text, cv, cv_lines, starts, add):
    previous = ""
    for no, raw in enumerate(cv_lines, 1):
        stmt = raw.strip()
        if not stmt:
            continue
        prev, previous = previous, stmt
        if not stmt.endswith(";") or not STATEMENT_BEFORE.search(prev):
            continue
        if stmt.count("(") != stmt.count(")") or stmt.count("{") != stmt.count("}"):
            continue
        if "{" in stmt and "{}" not in stmt:
            continue
        first_word = re.match(r"[A-Za-z_]\w*", stmt)
        if first_word and first_word.group(0) in KEYWORDS:
            continue
        op = None
        a = ASSIGN.match(stmt)
        if a:
            lhs, rhs = a.group(1), a.group(3).strip()
            op = "reset" if a.group(2) == "=" and MEMBER.search(lhs) and RESET_VALUE.match(rhs) else "drop"
        elif INCDEC.match(stmt):
            op = "drop"
        else:
            c = CALL.match(stmt)
            if not c:
                continue
            name = c.group(1)
            last = re.split(r"::|\.|->", name)[-1]
            if last in KEYWORDS or LOG_CALL.match(last) or re.match(r"^[A-Z][A-Z0-9_]+$", last):
                continue
            # The call must be the whole statement: its parenthesis closes right before the ';'.
            open_at = starts[no - 1] + raw.index(stmt) + c.end() - 1
            close = matching_paren(cv, open_at)
            rest = cv[close + 1:starts[no] - 1 if no < len(starts) else len(cv)].strip() if close > 0 else ""
            if rest != ";":
                continue
            op = "reset" if RESET_CALL.search(stmt) else "drop"
        begin = starts[no - 1] + raw.index(stmt)
        add([(begin, begin + len(stmt), "(void)0;")], op)


def _constant_mutants(cv, cv_lines, starts, add):
    for m in re.finditer(r"(?<![\w.'])(\d+)([uUlL]*)(?![\w.'])", cv):
        line = line_of(starts, m.start())
        raw = cv_lines[line - 1]
        if re.fullmatch(r"[\s\w,{}+-]*", raw) and not re.search(r"[g-zG-Z_]", raw.replace("0x", "")):
            continue  # a line of a data table
        col = m.start() - starts[line - 1]
        before, after = raw[:col], raw[m.end() - starts[line - 1]:]
        if re.search(r"\)\s*(const\s*)?(noexcept\s*)?(override\s*)?=\s*$", before) and after.strip().startswith(";"):
            continue  # pure virtual
        if re.search(r"\[\s*$", before) and re.match(r"\s*\]", after) and \
                re.match(r"^\s*(?:(?:static|const|constexpr|inline|mutable|thread_local)\s+)*"
                         r"[\w:<>,*&]+(?:\s+[\w:<>,*&]+)*\s+\**\w+\s*\[\s*$", before):
            continue  # an array size in a declaration
        if re.search(r"std::(array|bitset)<[^>]*$", before) or re.search(r"\boperator\W*$", before):
            continue
        value = int(m.group(1))
        if value == 0:
            news = [1]
        elif value == 1:
            news = [0, 2]
        else:
            news = [value + 1, value - 1, value * 2, value // 2]
        for new in dict.fromkeys(news):
            add([(m.start(1), m.end(1), str(new))], "const")


# ---------------------------------------------------------------------------------------------
# Areas, selection, equivalents.


def read_areas(path):
    parser = configparser.ConfigParser(interpolation=None)
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    areas = {}
    for name in parser.sections():
        s = parser[name]
        areas[name] = {
            "files": s.get("files", "").split(),
            "exclude": s.get("exclude", "").split(),
            "tests": s.get("tests", "").strip(),
            "targets": s.get("targets", "").split(),
            "limit": int(s.get("limit", "900")),
            "about": s.get("about", "").strip(),
        }
        if not areas[name]["files"] or not areas[name]["tests"]:
            raise SystemExit("mutate: area %s in %s needs files and tests" % (name, path))
    return areas


def area_files(root, area, headers=False):
    """The area's source files; with headers, also the headers beside them (for --diff)."""
    files = set()
    patterns = list(area["files"])
    if headers:
        patterns += [p[:-4] + ".h" for p in patterns if p.endswith(".cpp")]
    for pattern in patterns:
        for p in glob.glob(os.path.join(root, pattern), recursive=True):
            if os.path.isfile(p) and p.endswith(SOURCE_SUFFIXES):
                files.add(os.path.relpath(p, root))
    for pattern in area["exclude"]:
        for p in glob.glob(os.path.join(root, pattern), recursive=True):
            files.discard(os.path.relpath(p, root))
    return sorted(files)


def select(mutants, count, seed):
    """A spread sample: round robin over the files, and within each file over the operators, in
    an order fixed by the seed. count 0 takes them all."""
    rng = random.Random(seed)
    by_file = {}
    for m in mutants:
        by_file.setdefault(m.path, {}).setdefault(m.op, []).append(m)
    files = sorted(by_file)
    rng.shuffle(files)
    queues = {}
    for f in files:
        ops = sorted(by_file[f])
        rng.shuffle(ops)
        for op in ops:
            rng.shuffle(by_file[f][op])
        queues[f] = ops
    limit = len(mutants) if count <= 0 else min(count, len(mutants))
    chosen, used_lines = [], set()
    while len(chosen) < limit:
        progressed = False
        for f in files:
            ops = queues[f]
            while ops and not by_file[f][ops[0]]:
                ops.pop(0)
            if not ops:
                continue
            op = ops.pop(0)
            bucket = by_file[f][op]
            # Prefer a line not mutated yet, so that the sample spreads over the code.
            pick = next((i for i, m in enumerate(bucket) if (m.path, m.line) not in used_lines), 0)
            m = bucket.pop(pick)
            ops.append(op)
            chosen.append(m)
            used_lines.add((m.path, m.line))
            progressed = True
            if len(chosen) >= limit:
                break
        if not progressed:
            break
    return chosen


def read_equivalents(path):
    known = {}
    if not os.path.exists(path):
        return known
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 2)
            if len(parts) >= 2:
                known[parts[0] + " " + parts[1]] = parts[2] if len(parts) > 2 else ""
    return known


# ---------------------------------------------------------------------------------------------
# Keeping the tree safe.


class Interrupted(BaseException):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class Guard:
    """Holds the one file that is mutated at a time and puts its bytes back on every way out."""

    def __init__(self, root, backup_path):
        self.root = root
        self.backup_path = backup_path
        self.current = None  # (path, original bytes)
        self.child = None

    def mutate(self, rel, original, changed):
        path = os.path.join(self.root, rel)
        st = os.stat(path)
        record = {"path": rel, "sha256": hashlib.sha256(original).hexdigest(),
                  "mtime_ns": st.st_mtime_ns, "pid": os.getpid(),
                  "bytes": base64.b64encode(original).decode()}
        tmp = self.backup_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(record, f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, self.backup_path)
        self.current = (path, original)
        _write(path, changed)

    def restore(self):
        if self.current is None:
            return
        path, original = self.current
        if _read(path) != original:
            _write(path, original)
        # A time later than the mutant's objects, so that the next build compiles it again.
        now = time.time_ns()
        os.utime(path, ns=(now, now))
        self.current = None
        if os.path.exists(self.backup_path):
            os.remove(self.backup_path)

    def stop_child(self):
        child, self.child = self.child, None
        if child is None or child.poll() is not None:
            return
        try:
            os.killpg(child.pid, signal.SIGTERM)
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait(timeout=5)
        except (ProcessLookupError, PermissionError, subprocess.TimeoutExpired):
            pass


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _write(path, data):
    with open(path, "r+b" if os.path.exists(path) else "wb") as f:
        f.write(data)
        f.truncate()
        f.flush()
        os.fsync(f.fileno())


def restore_backup(root, backup_path, quiet=False):
    """Puts back what a killed run left. Returns the restored path, or None if nothing was left."""
    if not os.path.exists(backup_path):
        if not quiet:
            print("mutate: nothing to restore (%s does not exist)" % backup_path)
        return None
    with open(backup_path) as f:
        record = json.load(f)
    original = base64.b64decode(record["bytes"])
    if hashlib.sha256(original).hexdigest() != record["sha256"]:
        raise SystemExit("mutate: the backup %s is damaged; restore %s with git" % (backup_path, record["path"]))
    path = os.path.join(root, record["path"])
    if _read(path) != original:
        _write(path, original)
        now = time.time_ns()
        os.utime(path, ns=(now, now))
        print("mutate: restored %s from %s" % (record["path"], backup_path))
    else:
        print("mutate: %s was already as before" % record["path"])
    os.remove(backup_path)
    return record["path"]


def git(root, *args):
    return subprocess.run(["git", "-C", root, *args], capture_output=True, text=True)


def git_dirty(root, paths):
    """The set of paths git sees as changed against HEAD (None when root is no git work tree)."""
    if git(root, "rev-parse", "--is-inside-work-tree").returncode != 0:
        return None
    dirty = set()
    for p in paths:
        if git(root, "diff", "--quiet", "HEAD", "--", p).returncode != 0:
            dirty.add(p)
    return dirty


def changed_lines(root, rev):
    """{path: set of line numbers} of source lines added or changed since rev (tree included)."""
    r = git(root, "diff", "-U0", "--no-color", "--no-ext-diff", rev, "--")
    if r.returncode != 0:
        raise SystemExit("mutate: git diff %s failed: %s" % (rev, r.stderr.strip()))
    result, path = {}, None
    for line in r.stdout.splitlines():
        if line.startswith("+++ "):
            path = line[6:] if line.startswith("+++ b/") else None
            if path and not path.endswith(SOURCE_SUFFIXES):
                path = None
            continue
        m = re.match(r"@@ -\S+ \+(\d+)(?:,(\d+))? @@", line)
        if m and path:
            first, count = int(m.group(1)), int(m.group(2) or "1")
            if count:
                result.setdefault(path, set()).update(range(first, first + count))
    return result


# ---------------------------------------------------------------------------------------------
# Running.


class Runner:
    def __init__(self, args, guard):
        self.args = args
        self.guard = guard
        self.build = args.build
        self.logs = os.path.join(self.build, "mutate-logs")
        os.makedirs(self.logs, exist_ok=True)

    def run(self, cmd, limit, log_name):
        """Runs cmd (a list, or a shell string) in its own process group; returns (exit code or
        None when it went over limit, seconds, log path)."""
        log_path = os.path.join(self.logs, log_name)
        start = time.monotonic()
        with open(log_path, "w") as log:
            log.write("$ %s\n" % (cmd if isinstance(cmd, str) else shlex.join(cmd)))
            log.flush()
            child = subprocess.Popen(cmd, shell=isinstance(cmd, str), cwd=self.args.root,
                                     stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
            self.guard.child = child
            try:
                code = child.wait(timeout=max(1.0, limit))
            except subprocess.TimeoutExpired:
                code = None
            finally:
                self.guard.stop_child()
        return code, time.monotonic() - start, log_path

    def build_cmd(self, targets):
        if self.args.build_cmd:
            return self.args.build_cmd.format(build=shlex.quote(self.build), targets=" ".join(targets))
        cmd = ["cmake", "--build", self.build]
        if targets:
            cmd += ["--target", *targets]
        return cmd

    def test_cmd(self, regex, timeout):
        if self.args.test_cmd:
            return self.args.test_cmd.format(build=shlex.quote(self.build), tests=shlex.quote(regex))
        return ["ctest", "--test-dir", self.build, "-R", regex, "-j", str(self.args.jobs),
                "--timeout", str(int(timeout)), "--stop-on-failure", "--output-on-failure"]

    def ctest_names(self, regex):
        if self.args.test_cmd:
            return [regex]
        r = subprocess.run(["ctest", "--test-dir", self.build, "-N", "-R", regex],
                           capture_output=True, text=True)
        return re.findall(r"Test\s+#\d+: (\S+)", r.stdout)

    def targets_for(self, tests, extra):
        if self.args.build_cmd or self.args.build_all:
            return list(extra)
        if not os.path.exists(os.path.join(self.build, "build.ninja")):
            return []  # another generator: build everything
        r = subprocess.run(["ninja", "-C", self.build, "-t", "targets", "all"], capture_output=True, text=True)
        known = {line.split(":")[0] for line in r.stdout.splitlines()}
        return [t for t in tests if t in known] + list(extra)

    def compiled_sources(self, targets):
        """The absolute source paths compiled for the targets (None when that cannot be told)."""
        if self.args.build_cmd or not targets or not os.path.exists(os.path.join(self.build, "build.ninja")):
            return None
        r = subprocess.run(["ninja", "-C", self.build, "-t", "commands", *targets], capture_output=True, text=True)
        if r.returncode != 0:
            return None
        return set(re.findall(r"\s-c\s+(\S+)", r.stdout))


def failed_tests(log_path):
    with open(log_path, errors="replace") as f:
        text = f.read()
    names = re.findall(r"^\s*\d+ - (\S+) \((Failed|Timeout|SEGFAULT|Subprocess aborted|[^)]*)\)", text, re.M)
    return ["%s (%s)" % (n, why) for n, why in names]


def run_area(name, area, mutants, runner, args, equivalents, results):
    print("\n== %s: %d mutants; tests %s" % (name, len(mutants), area["tests"]), flush=True)
    tests = runner.ctest_names(area["tests"])
    if not tests:
        raise SystemExit("mutate: no test matches %r in %s (configure with -DBUILD_TESTING=ON?)"
                         % (area["tests"], args.build))
    targets = runner.targets_for(tests, area["targets"])
    code, secs, log = runner.run(runner.build_cmd(targets), args.limit or area["limit"] * 4, "baseline-%s-build.log" % name)
    if code != 0:
        raise SystemExit("mutate: the untouched tree does not build (%s): see %s" % (name, log))
    code, base_secs, log = runner.run(runner.test_cmd(area["tests"], area["limit"]), area["limit"] * 2,
                                      "baseline-%s-test.log" % name)
    if code != 0:
        raise SystemExit("mutate: %s's tests fail on the untouched tree (%s); fix them or narrow "
                         "--tests before a mutation run. Log: %s" % (name, ", ".join(failed_tests(log)) or "exit %s" % code, log))
    limit = args.limit or area["limit"]
    timeout = args.timeout or min(limit, max(60, int(base_secs * 3) + 30))
    print("   baseline passes in %.0f s; a mutant's tests get %d s, the whole mutant %d s"
          % (base_secs, timeout, limit), flush=True)
    for i, m in enumerate(mutants, 1):
        m.area = name
        rel = m.path
        original = _read(os.path.join(args.root, rel))
        text = original.decode("utf-8", errors="surrogateescape")
        changed = m.apply(text).encode("utf-8", errors="surrogateescape")
        tag = "%s-%03d" % (name, i)
        started = time.monotonic()
        runner.guard.mutate(rel, original, changed)
        try:
            code, bsecs, blog = runner.run(runner.build_cmd(targets), limit, tag + "-build.log")
            if code != 0:
                verdict, detail = "did not build", "over the limit" if code is None else ""
            else:
                left = max(10, min(timeout, limit - bsecs))
                code, tsecs, tlog = runner.run(runner.test_cmd(area["tests"], left), left + 15, tag + "-test.log")
                if code is None:
                    verdict, detail = "noticed", "timed out after %d s" % left
                elif code != 0:
                    verdict, detail = "noticed", ", ".join(failed_tests(tlog)) or "exit %d" % code
                elif m.key() in equivalents:
                    verdict, detail = "equivalent", equivalents[m.key()]
                else:
                    verdict, detail = "survived", ""
        finally:
            runner.guard.restore()
        results.append((m, verdict, detail))
        print("   [%d/%d] %-13s %s%s  (%.0f s)" % (i, len(mutants), verdict, m.describe(110),
                                                 "  — " + detail if detail else "", time.monotonic() - started), flush=True)


def report(results, areas_order, meta):
    out = ["# Mutation run", "", meta, "",
           "| area | tried | noticed | survived | did not build | equivalent |",
           "|---|---|---|---|---|---|"]
    for name in areas_order:
        rows = [r for r in results if r[0].area == name]
        count = lambda v: sum(1 for r in rows if r[1] == v)
        out.append("| %s | %d | %d | %d | %d | %d |" % (name, len(rows), count("noticed"), count("survived"),
                                                       count("did not build"), count("equivalent")))
    for name in areas_order:
        rows = [r for r in results if r[0].area == name]
        out += ["", "## %s" % name, ""]
        for verdict, title in (("survived", "Survived (no test noticed)"), ("equivalent", "Equivalent"),
                               ("noticed", "Noticed"), ("did not build", "Did not build")):
            part = [r for r in rows if r[1] == verdict]
            if not part:
                continue
            out.append("%s:" % title)
            for m, _, detail in part:
                out.append("- `%s`  %s  `%s` → `%s`%s" % (m.where(), m.op, m.original, m.changed,
                                                          "  — " + detail if detail else ""))
                if verdict == "survived":
                    out.append("  key: `%s`" % m.key())
            out.append("")
    return "\n".join(out).rstrip() + "\n"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--area", action="append", default=[], help="area of scripts/mutate-areas.txt (repeat or comma-separate; 'all' for every area)")
    ap.add_argument("--diff", metavar="REV", help="mutate only lines changed since REV (the work tree included)")
    ap.add_argument("--tests", metavar="REGEX", help="ctest regex to run (default: the areas' own)")
    ap.add_argument("--targets", metavar="T", nargs="*", default=[], help="extra build targets with --tests")
    ap.add_argument("--file", action="append", default=[], help="only these files (paths or globs, from the root)")
    ap.add_argument("--ops", help="only these operators, comma-separated: " + ",".join(OPERATORS))
    ap.add_argument("--max", type=int, default=30, help="mutants per area, spread over files and operators (0: all; default 30)")
    ap.add_argument("--seed", type=int, default=1, help="seed of the sample (default 1)")
    ap.add_argument("--list", action="store_true", help="print the sample (with --max 0 every candidate) and run nothing")
    ap.add_argument("--build", default=None, help="build folder, configured with -DBUILD_TESTING=ON (default <root>/build)")
    ap.add_argument("--build-all", action="store_true", help="build every target for each mutant, not only the tests'")
    ap.add_argument("--timeout", type=int, default=0, help="seconds one mutant's test run may take; over it counts as noticed (default 3x the baseline + 30 s, at least 60)")
    ap.add_argument("--limit", type=int, default=0, help="seconds one mutant may take in all, rebuild included (default: the area's limit)")
    ap.add_argument("--jobs", type=int, default=4, help="ctest -j (default 4)")
    ap.add_argument("--report", help="also write the report (markdown) to this file")
    ap.add_argument("--restore", action="store_true", help="put back a file a killed run left mutated, then stop")
    ap.add_argument("--mark-equivalent", metavar="KEY", help="append KEY ('path:hash op', as a report prints it) to the equivalents with --reason")
    ap.add_argument("--reason", help="why the mutant cannot change behaviour (with --mark-equivalent)")
    ap.add_argument("--root", default=ROOT, help=argparse.SUPPRESS)
    ap.add_argument("--areas", default=None, help="areas file (default scripts/mutate-areas.txt)")
    ap.add_argument("--equivalent", default=None, help="equivalents file (default scripts/mutate-equivalent.txt)")
    ap.add_argument("--build-cmd", help="build command instead of cmake --build ({build}, {targets} are filled in)")
    ap.add_argument("--test-cmd", help="test command instead of ctest ({build}, {tests} are filled in); non-zero exit = noticed")
    args = ap.parse_args(argv)
    args.root = os.path.abspath(args.root)
    args.build = os.path.abspath(args.build or os.path.join(args.root, "build"))
    areas_file = args.areas or os.path.join(args.root, "scripts", "mutate-areas.txt")
    equiv_file = args.equivalent or os.path.join(args.root, "scripts", "mutate-equivalent.txt")
    backup_path = os.path.join(args.build, "mutate-backup.json")

    if args.mark_equivalent:
        if not args.reason:
            ap.error("--mark-equivalent needs --reason")
        if not re.match(r"^\S+:[0-9a-f]{12} (%s)$" % "|".join(OPERATORS), args.mark_equivalent):
            ap.error("KEY looks like 'path:0123456789ab op', as the report prints it")
        with open(equiv_file, "a", encoding="utf-8") as f:
            f.write("%s %s\n" % (args.mark_equivalent, " ".join(args.reason.split())))
        print("mutate: %s marked equivalent in %s" % (args.mark_equivalent, equiv_file))
        return 0
    if args.restore:
        if os.path.isdir(args.build):
            lock = open(os.path.join(args.build, "mutate.lock"), "w")
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                raise SystemExit("mutate: a mutation run is still going on in %s; stop it (it restores "
                                 "its file itself)" % args.build)
        restore_backup(args.root, backup_path)
        return 0

    areas = read_areas(areas_file)
    wanted = [a for item in args.area for a in item.split(",") if a]
    if wanted == ["all"]:
        wanted = list(areas)
    for a in wanted:
        if a not in areas:
            ap.error("unknown area %r; the areas are: %s" % (a, ", ".join(areas)))
    if not wanted and not args.diff:
        ap.error("name an --area (%s) or give --diff REV" % ", ".join(areas))
    ops = set(args.ops.split(",")) if args.ops else set(OPERATORS)
    if ops - set(OPERATORS):
        ap.error("unknown operator(s): %s" % ", ".join(sorted(ops - set(OPERATORS))))

    # Which files, lines and tests: groups of (name, area-like dict, {file: lines or None}).
    changed = changed_lines(args.root, args.diff) if args.diff else None
    groups = []
    if args.diff and args.tests:
        files = {p: l for p, l in changed.items() if not p.startswith(("tests/", "bench/"))}
        if wanted:
            inside = {f for a in wanted for f in area_files(args.root, areas[a], headers=True)}
            files = {p: l for p, l in files.items() if p in inside}
        groups.append(("diff", {"tests": args.tests, "targets": args.targets, "limit": 900}, files))
    else:
        names = wanted or list(areas)
        claimed = set()
        for a in names:
            area = dict(areas[a])
            if args.tests:
                area["tests"], area["targets"] = args.tests, args.targets
            files = {f: None for f in area_files(args.root, area, headers=changed is not None)}
            if changed is not None:
                # A file two areas name is mutated once, with the first area's tests.
                files = {f: changed[f] for f in files if f in changed and f not in claimed}
                claimed.update(files)
            if files:
                groups.append((a, area, files))
        if changed is not None:
            lost = sorted(p for p in changed if p not in claimed and not p.startswith(("tests/", "bench/")))
            if lost:
                print("mutate: changed files in no area (give --tests to include them): " + ", ".join(lost))
    if args.file:
        pats = [os.path.normpath(p) for p in args.file]
        import fnmatch
        groups = [(n, a, {f: l for f, l in fs.items() if any(fnmatch.fnmatch(f, p) for p in pats)})
                  for n, a, fs in groups]

    plan = []
    for name, area, files in groups:
        found = []
        for f in sorted(files):
            with open(os.path.join(args.root, f), "rb") as fh:
                text = fh.read().decode("utf-8", errors="surrogateescape")
            found += [m for m in mutants_for_text(f, text, files[f]) if m.op in ops]
        plan.append((name, area, files, found))

    equivalents = read_equivalents(equiv_file)
    if args.list:
        for name, area, files, found in plan:
            chosen = select(found, args.max, args.seed)
            per_op = {}
            for m in found:
                per_op[m.op] = per_op.get(m.op, 0) + 1
            print("== %s: %d candidates in %d files (%s); tests %s; %d chosen" % (
                name, len(found), len(files), ", ".join("%s %d" % kv for kv in sorted(per_op.items())),
                area["tests"], len(chosen)))
            for m in chosen:
                print("  " + m.describe() + ("   [equivalent]" if m.key() in equivalents else ""))
        return 0

    if not os.path.isdir(args.build):
        raise SystemExit("mutate: no build folder %s (build first: BUILD_DIR=%s bash scripts/build.sh -DBUILD_TESTING=ON)"
                         % (args.build, args.build))
    lock = open(os.path.join(args.build, "mutate.lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        raise SystemExit("mutate: another mutation run uses %s" % args.build)

    if os.path.exists(backup_path):
        with open(backup_path) as f:
            left = json.load(f).get("path", "?")
        raise SystemExit("mutate: a previous run left %s mutated (its original is in %s). Run "
                         "scripts/mutate.py --restore%s first." % (left, backup_path,
                                                                  "" if args.build == os.path.join(args.root, "build") else " --build " + args.build))

    all_files = sorted({m.path for _, _, _, found in plan for m in found})
    dirty_before = git_dirty(args.root, all_files)
    if dirty_before:
        print("mutate: note: uncommitted changes in %s; they are kept as they are" % ", ".join(sorted(dirty_before)))
    sums_before = {f: hashlib.sha256(_read(os.path.join(args.root, f))).hexdigest() for f in all_files}

    guard = Guard(args.root, backup_path)
    runner = Runner(args, guard)

    def on_signal(signum, frame):
        raise Interrupted(signum)

    def last_resort():
        guard.stop_child()
        guard.restore()

    atexit.register(last_resort)
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(s, on_signal)

    results, order = [], []
    head = git(args.root, "rev-parse", "--short", "HEAD").stdout.strip() or "?"
    started = time.monotonic()
    status = 0
    try:
        for name, area, files, found in plan:
            chosen = select(found, args.max, args.seed)
            if not chosen:
                continue
            targets = runner.targets_for(runner.ctest_names(area["tests"]), area["targets"])
            compiled = runner.compiled_sources(targets)
            if compiled is not None:
                unreached = sorted({m.path for m in found if m.path.endswith((".c", ".cc", ".cpp", ".cxx"))
                                    and os.path.join(args.root, m.path) not in compiled})
                if unreached:
                    print("mutate: %s: not built into its tests, left out: %s" % (name, ", ".join(unreached)))
                    found = [m for m in found if m.path not in unreached]
                    chosen = select(found, args.max, args.seed)
            order.append(name)
            run_area(name, area, chosen, runner, args, equivalents, results)
    except Interrupted as e:
        print("\nmutate: stopped by signal %d; the tree is restored" % e.signum, file=sys.stderr)
        status = 128 + e.signum
    finally:
        # Ignore further signals while the tree is put back.
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            signal.signal(s, signal.SIG_IGN)
        guard.stop_child()
        guard.restore()
        if os.path.exists(backup_path):
            # A signal between writing the backup and the mutant: the file may be untouched.
            restore_backup(args.root, backup_path, quiet=True)

    for f in all_files:
        if hashlib.sha256(_read(os.path.join(args.root, f))).hexdigest() != sums_before[f]:
            print("mutate: ERROR: %s differs from before the run" % f, file=sys.stderr)
            status = status or 3
    dirty_after = git_dirty(args.root, all_files)
    if dirty_after != dirty_before:
        print("mutate: ERROR: git sees a change the run did not undo: %s" % sorted((dirty_after or set()) ^ (dirty_before or set())),
              file=sys.stderr)
        status = status or 3
    if status == 0 or status > 128:
        # One build at the end, so that the build folder holds the untouched code again.
        if results and status == 0:
            targets = sorted({t for n, a, _, _ in plan if n in order
                              for t in runner.targets_for(runner.ctest_names(a["tests"]), a["targets"])})
            code, _, log = runner.run(runner.build_cmd(targets), 3600, "final-build.log")
            if code != 0:
                print("mutate: the final rebuild failed, see %s" % log, file=sys.stderr)
    meta = "Commit %s, seed %d, at most %d mutants an area%s; %.0f min." % (
        head, args.seed, args.max, ", lines changed since %s" % args.diff if args.diff else "",
        (time.monotonic() - started) / 60)
    text = report(results, order, meta)
    print("\n" + text)
    if args.report:
        with open(args.report, "w", encoding="utf-8") as f:
            f.write(text)
    survivors = [m for m, v, _ in results if v == "survived"]
    if survivors:
        print("To mark a survivor that cannot change behaviour: scripts/mutate.py --mark-equivalent '<key>' --reason '<why>'")
    return status


if __name__ == "__main__":
    sys.exit(main())
