#!/usr/bin/env python3
"""scripts/mutate.py, the mutation run: its operators on sample C++ lines, what it leaves alone
(comments, strings, preprocessor lines, static_asserts, array sizes, logs), a whole run on a tiny
fake project (noticed, survived, did not build, equivalent), the restore when the run is killed
with SIGTERM or SIGKILL, and --diff taking only the lines changed since a revision.

Usage: mutate_test.py <repository root>"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "mutate.py")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import mutate  # noqa: E402


def changes(text, op=None):
    """(line, changed line) of every mutant of text, for one operator or all."""
    return [(m.line, m.changed) for m in mutate.mutants_for_text("t.cpp", text) if op is None or m.op == op]


class Operators(unittest.TestCase):
    def test_comparisons_flip_each_way(self):
        for before, after in (("if (a < b)", "if (a <= b)"), ("if (a <= b)", "if (a < b)"),
                              ("if (a > b)", "if (a >= b)"), ("if (a >= b)", "if (a > b)"),
                              ("if (a == b)", "if (a != b)"), ("if (a != b)", "if (a == b)")):
            with self.subTest(before):
                self.assertEqual(changes(before + " go();\n", "cmp"), [(1, after + " go();")])

    def test_template_brackets_and_shifts_are_no_comparisons(self):
        text = "std::vector<int> v;\nstd::map<int, std::set<int>> m;\nx = y << 2;\nz >>= 1;\nauto p = q->r;\n"
        self.assertEqual(changes(text, "cmp"), [])

    def test_boolean_literals_flip(self):
        self.assertEqual(changes("    ok = call(true);\n", "bool"), [(1, "ok = call(false);")])
        self.assertEqual(changes("    while (false) {}\n", "bool"), [(1, "while (true) {}")])

    def test_if_conditions_are_negated_to_their_closing_parenthesis(self):
        self.assertEqual(changes("if (a && f(b)) {\n", "negate"), [(1, "if (!(a && f(b))) {")])
        self.assertEqual(changes("    if (first(x) ||\n        second(y))\n        z();\n", "negate"),
                         [(1, "if (!(first(x) || second(y)))")])
        # A declaration in the condition would not compile negated.
        self.assertEqual(changes("if (auto* p = find(x)) {\n", "negate"), [])
        self.assertEqual(changes("if constexpr (kOn) {\n", "negate"), [])

    def test_calls_and_assignments_are_dropped_whole(self):
        text = "{\n    start(1);\n    m_client->send(packet);\n    total += n;\n    ++count;\n    emit finished();\n}\n"
        self.assertEqual(changes(text, "drop"),
                         [(2, "(void)0;"), (3, "(void)0;"), (4, "(void)0;"), (5, "(void)0;"), (6, "(void)0;")])

    def test_declarations_returns_and_continuations_are_not_dropped(self):
        text = textwrap.dedent("""\
            {
                int x = 0;
                auto y = make();
                std::lock_guard<std::mutex> lock(mu_);
                QMutexLocker locker(&m_mutex);
                return go();
                call(a,
                     b);
                value = first
                    + second(c);
                LOCK_AND_LOG(room);
                KZM_LOG("%d", n);
                qWarning() << "lost" << n;
            }
            """)
        self.assertEqual(changes(text, "drop"), [])

    def test_member_resets_are_their_own_operator(self):
        text = "{\n    m_count = 0;\n    ready_ = false;\n    st.buffer = nullptr;\n    name_ = QString();\n    queue_.clear();\n    state->list.reset();\n    local = 0;\n}\n"
        self.assertEqual(changes(text, "reset"), [(2, "(void)0;"), (3, "(void)0;"), (4, "(void)0;"),
                                                  (5, "(void)0;"), (6, "(void)0;"), (7, "(void)0;")])
        self.assertEqual(changes(text, "drop"), [(8, "(void)0;")])

    def test_integer_constants_change_by_one_and_by_a_factor(self):
        self.assertEqual([c for _, c in changes("x = y * 8;\n", "const")],
                         ["x = y * 9;", "x = y * 7;", "x = y * 16;", "x = y * 4;"])
        self.assertEqual([c for _, c in changes("n = 1;\n", "const")], ["n = 0;", "n = 2;"])
        self.assertEqual([c for _, c in changes("n = 0;\n", "const")], ["n = 1;"])
        self.assertEqual(changes("d = 1.5 + 0x10 + 2e3 + int64_t(v);\n", "const"), [])

    def test_error_returns_become_success(self):
        text = textwrap.dedent("""\
            {
                return -1;
                return false;
                return kErrInvalidParam;
                return vexo::kResultOpenFailed;
                return WEBRTC_VIDEO_CODEC_ERROR;
                return 1015;
                return kOk;
                return error;
                return nullptr;
            }
            """)
        self.assertEqual(changes(text, "errret"), [(2, "return 0;"), (3, "return true;"), (4, "return {};"),
                                                   (5, "return {};"), (6, "return {};"), (7, "return 0;")])
        # "return false;" is one mutant, not also a boolean flip.
        self.assertEqual(changes("    return false;\n"), [(1, "return true;")])


class LeftAlone(unittest.TestCase):
    def test_comments_strings_and_preprocessor_lines(self):
        text = textwrap.dedent("""\
            // if (a < b) return false; n = 3;
            /* x == y; call(true);
               count_ = 0; */
            #define LIMIT 16
            #if A > 1 && \\
                B == 2
            #endif
            const char* s = "a < b == c; true; 42";
            const char* r = R"(x >= y; false)";
            char c = '<';
            """)
        self.assertEqual([(l, c) for l, c in changes(text) if l < 8], [])
        # On lines 8 to 10 only the declarations are left, which no operator touches.
        self.assertEqual(changes(text), [])

    def test_static_asserts_array_sizes_pure_virtuals_and_logs(self):
        text = textwrap.dedent("""\
            static_assert(sizeof(Header) == 12, "header size");
            uint8_t buffer[64];
            static const int kTable[4] = {1, 2, 3, 4};
            std::array<int, 3> three;
            virtual int run() = 0;
            KZM_LOG("limit %d", 100);
            """)
        found = changes(text)
        self.assertEqual([(l, c) for l, c in found if l != 3], [])
        # The table's values are code; its size is not.
        self.assertTrue(found)
        for _, c in found:
            self.assertIn("kTable[4] = {", c)
        # An index in an expression is code, not a size.
        self.assertIn((1, "x = buffer[3];"), changes("x = buffer[2];\n", "const"))

    def test_the_changed_text_is_the_only_difference(self):
        text = "int f(int v)\n{\n    if (v > 10) // big\n        return -1;\n    return v;\n}\n"
        for m in mutate.mutants_for_text("t.cpp", text):
            out = m.apply(text)
            self.assertNotEqual(out, text)
            self.assertEqual(out.count("\n"), text.count("\n"), m.describe())
            self.assertIn("// big", out)


FAKE_SOURCE = textwrap.dedent("""\
    // The fake project's one source file.
    int clamp(int v)
    {
        if (v > 10)
            return -1;
        count_ = 0;
        return v;
    }
    """)

# The fake test: with the file as it was it passes at once; it fails when the checked line or the
# error return changed; with SLEEP set it writes its pid and sleeps while the file is mutated.
FAKE_TEST = textwrap.dedent("""\
    import os, sys, time
    root = sys.argv[1]
    text = open(os.path.join(root, "src", "clamp.cpp")).read()
    if os.environ.get("FAKE_SLEEP") and text != open(os.path.join(root, "original.cpp")).read():
        # Written whole under another name first: the test reads it as soon as it exists.
        open(os.path.join(root, "writing.pid"), "w").write(str(os.getpid()))
        os.replace(os.path.join(root, "writing.pid"), os.path.join(root, "sleeping.pid"))
        time.sleep(120)
    sys.exit(0 if "if (v > 10)" in text and "return -1;" in text else 1)
    """)

# The fake build: a negated condition "does not compile".
FAKE_BUILD = "import sys; sys.exit(1 if '!(' in open(sys.argv[1] + '/src/clamp.cpp').read() else 0)\n"


class FakeProject(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="mutate-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.makedirs(os.path.join(self.root, "src"))
        os.makedirs(os.path.join(self.root, "build"))
        self.source = os.path.join(self.root, "src", "clamp.cpp")
        for name, text in (("src/clamp.cpp", FAKE_SOURCE), ("original.cpp", FAKE_SOURCE),
                           ("fake_test.py", FAKE_TEST), ("fake_build.py", FAKE_BUILD),
                           ("areas.txt", "[fake]\nfiles = src/*.cpp\ntests = fake\nlimit = 60\n"),
                           (".gitignore", "build/\n*.pid\n*.md\n")):
            with open(os.path.join(self.root, name), "w") as f:
                f.write(text)
        self.git("init", "-q")
        self.git("add", ".")
        self.git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "fake project")
        self.mtime_before = os.stat(self.source).st_mtime_ns

    def git(self, *args):
        subprocess.run(["git", "-C", self.root, *args], check=True, capture_output=True)

    def command(self, *extra):
        return [sys.executable, SCRIPT, "--root", self.root, "--areas", os.path.join(self.root, "areas.txt"),
                "--equivalent", os.path.join(self.root, "equivalent.txt"),
                "--build-cmd", "%s %s/fake_build.py %s" % (sys.executable, self.root, self.root),
                "--test-cmd", "%s %s/fake_test.py %s" % (sys.executable, self.root, self.root), *extra]

    def run_tool(self, *extra, env=None):
        return subprocess.run(self.command(*extra), capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, **(env or {})))

    def assert_restored(self):
        with open(self.source) as f:
            self.assertEqual(f.read(), FAKE_SOURCE)
        self.assertFalse(os.path.exists(os.path.join(self.root, "build", "mutate-backup.json")))
        self.assertEqual(subprocess.run(["git", "-C", self.root, "status", "--porcelain", "--", "src"],
                                        capture_output=True, text=True).stdout, "")

    def test_a_whole_run_classifies_and_restores(self):
        expected = mutate.mutants_for_text("src/clamp.cpp", FAKE_SOURCE)
        # Lines 4 and 5 are checked by the test; the negation does not build; line 6 and 7 survive.
        survivors = [m for m in expected if m.line in (6, 7) and m.op != "negate"]
        self.assertTrue(survivors)
        r = self.run_tool("--area", "fake", "--max", "0", "--report", os.path.join(self.root, "r.md"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assert_restored()
        count = lambda verdict: sum(1 for m in expected if verdict(m))
        row = "| fake | %d | %d | %d | %d | 0 |" % (
            len(expected), count(lambda m: m.line in (4, 5) and m.op != "negate"),
            len(survivors), count(lambda m: m.op == "negate"))
        with open(os.path.join(self.root, "r.md")) as f:
            report = f.read()
        self.assertIn(row, report)
        for m in survivors:
            self.assertIn("`%s`  %s  `%s` → `%s`" % (m.where(), m.op, m.original, m.changed), report)
            self.assertIn(m.key(), report)

        # A survivor marked equivalent is reported as such on the next run.
        r = self.run_tool("--mark-equivalent", survivors[0].key(), "--reason", "count_ is never read")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.run_tool("--area", "fake", "--max", "0")
        self.assertIn("| %d | 1 |" % (len(survivors) - 1), r.stdout)
        self.assertIn("count_ is never read", r.stdout)
        self.assert_restored()

    def start_sleeping_run(self):
        pid_file = os.path.join(self.root, "sleeping.pid")
        proc = subprocess.Popen(self.command("--area", "fake", "--max", "3"), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, env=dict(os.environ, FAKE_SLEEP="1"))
        # The fake test starts as the machine allows; its pid file appears whole.
        deadline = time.monotonic() + 60
        while not os.path.exists(pid_file) and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(pid_file), "the fake test never ran on a mutant")
        with open(self.source) as f:
            self.assertNotEqual(f.read(), FAKE_SOURCE, "the file is mutated while its test runs")
        with open(pid_file) as f:
            return proc, int(f.read())

    def wait_gone(self, pid):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return True
            time.sleep(0.05)
        return False

    def test_sigterm_restores_the_file_and_stops_the_test(self):
        proc, test_pid = self.start_sleeping_run()
        proc.send_signal(signal.SIGTERM)
        out, _ = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 128 + signal.SIGTERM, out)
        self.assert_restored()
        self.assertTrue(self.wait_gone(test_pid), "the mutant's test was left running")
        # The restored file is newer than the mutant's build, so the next build compiles it.
        self.assertGreater(os.stat(self.source).st_mtime_ns, self.mtime_before)

    def test_after_sigkill_the_next_run_refuses_until_restore(self):
        proc, test_pid = self.start_sleeping_run()
        proc.kill()
        proc.communicate(timeout=60)
        os.kill(test_pid, signal.SIGKILL)  # the orphaned fake test of the killed run
        self.assertTrue(os.path.exists(os.path.join(self.root, "build", "mutate-backup.json")))
        r = self.run_tool("--area", "fake")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("--restore", r.stderr)
        with open(self.source) as f:
            self.assertNotEqual(f.read(), FAKE_SOURCE, "a refused run touches nothing")
        r = self.run_tool("--restore")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_restored()

    def test_diff_takes_only_the_changed_lines(self):
        with open(self.source, "w") as f:
            f.write(FAKE_SOURCE.replace("if (v > 10)", "if (v >= 12)").replace("return v;", "return v + 1;"))
        r = self.run_tool("--diff", "HEAD", "--tests", "fake", "--list", "--max", "0")
        self.assertEqual(r.returncode, 0, r.stderr)
        listed = [l.strip() for l in r.stdout.splitlines() if l.strip().startswith("src/clamp.cpp:")]
        lines = {int(l.split()[0].split(":")[1]) for l in listed}
        self.assertEqual(lines, {4, 7}, r.stdout)
        # Through the area, the same lines.
        r = self.run_tool("--diff", "HEAD", "--list", "--max", "0")
        self.assertEqual({int(l.split()[0].split(":")[1]) for l in r.stdout.splitlines()
                          if l.strip().startswith("src/clamp.cpp:")}, {4, 7}, r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
