#!/usr/bin/env python3
"""End-to-end tests of how the whole orvik program hands its terminal back: after kill signals, stops and closed
standard streams, and at window sizes no screen has.

Usage: terminal_e2e.py ORVIK_BINARY SHARED_DIR TEST_NAME, or terminal_e2e.py --list for the test names.
"""

import fcntl
import os
import re
import resource
import select
import signal
import subprocess
import sys
import termios
import time

sys.dont_write_bytecode = True  # keep the source folders clean
import harness
from harness import Failure, check

LEAVE_AND_SHOW = b"\x1b[?1049l\x1b[?25h"
ENTER_AND_HIDE = b"\x1b[?1049h\x1b[?25l"
HIDE_CURSOR = b"\x1b[?25l"
CLEAR_SCREEN = b"\x1b[2J"


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except FileNotFoundError:
        return []


def shell_child(shell):
    """The one process the shell has started."""
    pids = []
    deadline = time.monotonic() + 5
    while len(pids) != 1 and time.monotonic() < deadline:
        pids = children(shell)
        time.sleep(0.05)
    check(len(pids) == 1, f"orvik is the shell's one child: {pids}")
    return pids[0]


def screen_flags(term):
    """Whether the pane shows the alternate screen, and whether its cursor is shown."""
    return term.tmux("display", "-p", "-t", "e2e", "#{alternate_on} #{cursor_flag}").split()


def test_kill_signals_hand_the_terminal_back(sandbox, tmux, **_):
    """Each signal sent to end orvik leaves the shell's terminal as it was, and the shell sees the signal."""
    term = tmux(width=100, height=30)
    shell = term.shell_pid()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGQUIT, signal.SIGHUP):
        name = sig.name
        term.type("clear")
        term.wait_for(lambda s: s.strip() == "$", "a clear screen")
        # No core file from the signals that dump one. The markers are computed, so the typed line shows none.
        term.type(f"cd {sandbox.root} && ulimit -c 0 && stty -a > before.txt && echo {name}-$((1+1)) && "
                  "orvik 2>err.txt")
        term.wait_text(" Orvik   0 sessions")
        os.kill(shell_child(shell), sig)
        term.wait_for(lambda s: s.rstrip().endswith("$") and " Orvik   " not in s, "the prompt again")
        # A new command line: after a child ended by SIGINT the shell drops the rest of the line it was on.
        term.type(f"echo \"{name}=$?\"; stty -a > after.txt; echo {name}-$((2+1))")
        screen = term.wait_text(f"{name}-3", timeout=10)
        check(f"{name}={128 + sig}" in screen, f"{name}: the shell sees status {128 + sig}", screen)
        check(f"{name}-2" in screen and " Orvik   " not in screen, f"{name}: the main screen is back", screen)
        flags = screen_flags(term)
        check(flags == ["0", "1"], f"{name}: off the alternate screen with the cursor shown: {flags}", screen)
        before, after = sandbox.read("before.txt"), sandbox.read("after.txt")
        check(before and before == after, f"{name}: stty -a before and after differ:\n{before}\n---\n{after}")
        check(sandbox.read("err.txt") == "", f"{name}: nothing on stderr: {sandbox.read('err.txt')!r}")


def run_on_pty(sandbox, columns, rows, after_start, guard=20.0, child_setup=None, started=None):
    """Runs orvik on a new pseudo-terminal of the given size, calls after_start(process, master) once
    started(output, slave) holds (by default: the first frame has begun) and waits for the end. after_start may
    return bytes it read from the master, which count as output. child_setup runs in the child before orvik
    starts. The test holds the terminal's other side open, as a shell would, so its settings can be read
    afterwards. Returns (status, output, settings before and after, stderr)."""
    master, slave = harness.open_pty(columns, rows)
    before = termios.tcgetattr(slave)
    err_path = sandbox.path(f"err-{columns}x{rows}.txt")
    started = started or (lambda output, _slave: HIDE_CURSOR in output)

    def set_up_child():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        if child_setup:
            child_setup()

    with open(err_path, "wb") as err:
        proc = subprocess.Popen([sandbox.binary], stdin=slave, stdout=slave, stderr=err, env=sandbox.env(),
                                cwd=sandbox.root, start_new_session=True, preexec_fn=set_up_child)
    output = b""
    acted = False
    deadline = time.monotonic() + guard
    try:
        while proc.poll() is None and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                output += os.read(master, 1 << 16)
            if not acted and started(output, slave):
                output += after_start(proc, master) or b""
                acted = True
        if proc.poll() is None:
            proc.kill()
            proc.wait()
            raise Failure(f"{columns}x{rows}: still running {guard}s after the start (started: {acted})")
        while select.select([master], [], [], 0.2)[0]:
            output += os.read(master, 1 << 16)
        after = termios.tcgetattr(slave)
    finally:
        os.close(master)
        os.close(slave)
    with open(err_path, "rb") as f:
        stderr = f.read().decode("utf-8", "replace")
    return proc.returncode, output, before, after, stderr


def type_q(_proc, master):
    os.write(master, b"q")


def test_any_window_size(sandbox, **_):
    """Sizes far beyond any screen, and none at all: q still quits at once and the terminal comes back."""
    for columns, rows in ((65535, 65535), (20000, 20000), (0, 0), (1, 1)):
        size = f"{columns}x{rows}"
        status, output, before, after, stderr = run_on_pty(sandbox, columns, rows, type_q)
        check(status == 0, f"{size}: status {status}, stderr {stderr!r}")
        check(stderr == "", f"{size}: nothing on stderr: {stderr!r}")
        check(output.endswith(LEAVE_AND_SHOW), f"{size}: ends by leaving the alternate screen: {output[-40:]!r}")
        check(before == after, f"{size}: the settings from before the start: {before} / {after}")
        if columns > 2048:
            check(b"\x1b[2048;" in output and b"\x1b[2049;" not in output, f"{size}: drawn 2048 rows high")


def vm_size(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise Failure(f"no VmSize for {pid}")


def test_memory_running_out_after_set_up(sandbox, **_):
    """A fatal error in the loop (memory runs out when the window grows) still hands the terminal back."""
    def starve_and_grow(proc, master):
        # The watcher starts its own threads after the first frame may have begun: let them start first, so
        # the only failure is the one this test makes.
        give_up = time.monotonic() + 3.0
        settled_at, count = time.monotonic(), harness.thread_count(proc.pid)
        while time.monotonic() - settled_at < 0.3 and time.monotonic() < give_up:
            time.sleep(0.02)
            if harness.thread_count(proc.pid) != count:
                settled_at, count = time.monotonic(), harness.thread_count(proc.pid)
        # Room for the screen it has, not for one at the largest size drawn.
        limit = vm_size(proc.pid) + (8 << 20)
        resource.prlimit(proc.pid, resource.RLIMIT_AS, (limit, limit))
        harness.resize(master, 65535, 65535)

    status, output, before, after, stderr = run_on_pty(sandbox, 80, 24, starve_and_grow)
    check(status == 101, f"status {status}, stderr {stderr!r}")
    check(stderr == "fatal error: std::bad_alloc\n", f"the fatal-error report: {stderr!r}")
    check(output.endswith(LEAVE_AND_SHOW), f"ends by leaving the alternate screen: {output[-40:]!r}")
    check(before == after, f"the settings from before the start: {before} / {after}")


def test_stop_and_continue(sandbox, tmux, **_):
    """Stopped by a signal under a shell, orvik hands the terminal back as on q; continued in the background
    it stops again and keeps off the terminal; brought to the front with fg it takes raw mode, the alternate
    screen and the hidden cursor again, redraws the whole screen, and a single q quits. SIGSTOP, which no
    handler sees, leaves the terminal as it is, and fg takes it again all the same."""
    term = tmux(width=100, height=30)
    shell = term.shell_pid()
    pane_tty = term.tmux("display", "-p", "-t", "e2e", "#{pane_tty}").strip()
    # set -b: the shell reports a job's stop at once, not at the next prompt.
    term.type(f"cd {sandbox.root} && set -b")
    for sig in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU, signal.SIGSTOP):
        name = sig.name
        handled = sig != signal.SIGSTOP
        term.type("clear")
        term.wait_for(lambda s: s.strip() == "$", "a clear screen")
        term.type("orvik 2>err.txt")
        term.wait_text(" Orvik   0 sessions")
        os.kill(shell_child(shell), sig)
        screen = term.wait_text("Stopped")
        if handled:
            screen = term.wait_for(lambda s: s.rstrip().endswith("$"), "the prompt")
            check(" Orvik   " not in screen, f"{name}: the main screen is back", screen)
            check(screen_flags(term) == ["0", "1"], f"{name}: off the alternate screen, cursor shown", screen)
        term.type(f'echo "{name}=$?"')
        screen = term.wait_for(lambda s: re.search(rf"^{name}=\d+", s, re.M), "the stop status")
        check(f"{name}={128 + sig}" in screen, f"{name}: the shell sees the stop by {name}", screen)

        # In the background the job stops again as soon as it is continued, and leaves the terminal alone.
        flags = screen_flags(term)
        term.type("bg")
        screen = term.wait_for(lambda s: s.count("Stopped") >= 2, "the second stop")
        check(screen_flags(term) == flags, f"{name}: the background job left the screen alone", screen)

        term.type("fg")
        screen = term.wait_for(lambda s: " Orvik   0 sessions" in s and "Stopped" not in s and "$ fg" not in s,
                               "the whole dashboard again")
        check(screen_flags(term) == ["1", "0"], f"{name}: on the alternate screen, cursor hidden", screen)
        fd = os.open(pane_tty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            lflag = termios.tcgetattr(fd)[3]
        finally:
            os.close(fd)
        check(not lflag & (termios.ICANON | termios.ECHO | termios.ISIG), f"{name}: raw mode again: {lflag:#o}")
        term.keys("q")
        term.wait_for(lambda s: s.rstrip().endswith("$") and " Orvik   " not in s, "the prompt after q")
        term.type('echo "exit=$?"')
        check(term.wait_exit() == 0, f"{name}: status 0 after q", term.screen())
        check(sandbox.read("err.txt") == "", f"{name}: nothing on stderr: {sandbox.read('err.txt')!r}")


def repainted_after_taken_again(output):
    handed_back = output.find(LEAVE_AND_SHOW)
    taken_again = output.find(ENTER_AND_HIDE, max(handed_back, 0))
    return 0 <= handed_back < taken_again < output.find(CLEAR_SCREEN, max(taken_again, 0))


def test_stop_dropped_without_a_shell(sandbox, **_):
    """In a process group that no shell controls the kernel drops a stop: the terminal, handed back, is taken
    again at once and repainted, and q still quits."""
    def stop_then_quit(proc, master):
        proc.send_signal(signal.SIGTSTP)
        output = b""
        deadline = time.monotonic() + 10
        while not repainted_after_taken_again(output) and time.monotonic() < deadline:
            if select.select([master], [], [], 0.05)[0]:
                output += os.read(master, 1 << 16)
        os.write(master, b"q")
        return output

    status, output, before, after, stderr = run_on_pty(sandbox, 80, 24, stop_then_quit)
    check(status == 0, f"status {status}, stderr {stderr!r}")
    check(repainted_after_taken_again(output), f"handed back, taken again, repainted: {output[-200:]!r}")
    check(output.endswith(LEAVE_AND_SHOW), f"ends by leaving the alternate screen: {output[-40:]!r}")
    check(before == after, f"the settings from before the start: {before} / {after}")


ENDING_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT,
                  signal.SIGBUS, signal.SIGFPE, signal.SIGSEGV, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
                  signal.SIGTERM, signal.SIGSTKFLT, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGVTALRM,
                  signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSYS)


def signal_name(sig):
    try:
        return signal.Signals(sig).name
    except ValueError:
        return f"SIGRTMIN+{sig - signal.SIGRTMIN}"


def end_by_signals(sandbox, signals):
    for sig in signals:
        name = signal_name(sig)

        def defaults():
            # What the test's own starter ignores or blocks would be inherited; no core files either.
            signal.signal(sig, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [sig])
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        status, output, before, after, stderr = run_on_pty(
            sandbox, 80, 24, lambda proc, _master: proc.send_signal(sig), child_setup=defaults)
        check(status == -sig, f"{name}: ended by the signal: status {status}, stderr {stderr!r}")
        check(output.endswith(LEAVE_AND_SHOW), f"{name}: ends by leaving the alternate screen: {output[-40:]!r}")
        check(before == after, f"{name}: the settings from before the start: {before} / {after}")
        check(stderr == "", f"{name}: nothing on stderr: {stderr!r}")


def test_ending_signals_hand_the_terminal_back(sandbox, **_):
    """Each signal whose default action ends a process ends orvik on a pseudo-terminal by that signal, with the
    terminal handed back: its settings as before, the main screen, the cursor shown. SIGPIPE, ignored from the
    start so that writes to a closed output fail as errors, ends nothing."""
    end_by_signals(sandbox, ENDING_SIGNALS)

    def pipe_then_quit(proc, master):
        proc.send_signal(signal.SIGPIPE)
        os.write(master, b"q")

    status, output, before, after, stderr = run_on_pty(
        sandbox, 80, 24, pipe_then_quit, child_setup=lambda: signal.signal(signal.SIGPIPE, signal.SIG_DFL))
    check(status == 0, f"SIGPIPE: status {status}, stderr {stderr!r}")
    check(output.endswith(LEAVE_AND_SHOW) and before == after, f"SIGPIPE, then q: {output[-40:]!r}")


def test_real_time_signals_hand_the_terminal_back(sandbox, **_):
    """The same for every real-time signal."""
    end_by_signals(sandbox, range(signal.SIGRTMIN, signal.SIGRTMAX + 1))


def test_closed_standard_streams(sandbox, **_):
    """Standard streams closed at start are opened on /dev/null: no descriptor the program opens takes their
    numbers, so nothing meant for them lands elsewhere. A log's unparseable line, reported on standard error,
    reaches neither the screen nor anything else, and the program runs and quits as usual."""
    log = harness.Session(sandbox)
    for closed in ((0,), (1,), (2,), (0, 1, 2)):

        def close_them():
            for fd in closed:
                os.close(fd)

        def raw_mode(_output, slave):
            return not termios.tcgetattr(slave)[3] & termios.ICANON

        opened = {}

        def look_then_quit(proc, master):
            # Once raw mode is on, the streams were opened long before.
            for fd in closed:
                opened[fd] = os.readlink(f"/proc/{proc.pid}/fd/{fd}")
            output = b""
            if 1 not in closed:
                # An unparseable line and a good one after it, appended until the good one is shown: by then the
                # bad one has been reported.
                deadline = time.monotonic() + 10
                while b"log-followed" not in output and time.monotonic() < deadline:
                    log.append('{"type":"user",}', log.user("log-followed", harness.utc_now()))
                    end = time.monotonic() + 0.5
                    while time.monotonic() < end:
                        if select.select([master], [], [], 0.05)[0]:
                            output += os.read(master, 1 << 16)
                check(b"log-followed" in output, f"{closed}: the log is followed: {output[-300:]!r}")
            os.write(master, b"q")
            return output

        status, output, before, after, stderr = run_on_pty(
            sandbox, 80, 24, look_then_quit, child_setup=close_them, started=raw_mode)
        check(opened == {fd: "/dev/null" for fd in closed}, f"{closed}: the closed streams are {opened}")
        check(status == 0, f"{closed}: status {status}, stderr {stderr!r}")
        check(b"unparseable" not in output, f"{closed}: a diagnostic reached the terminal")
        check(before == after, f"{closed}: the settings from before the start: {before} / {after}")
        if 1 not in closed:
            check(output.endswith(LEAVE_AND_SHOW), f"{closed}: ends by leaving the alternate screen")


TESTS = {name[len("test_"):]: fn for name, fn in globals().items() if name.startswith("test_")}


def main():
    return harness.main(TESTS, __doc__)


if __name__ == "__main__":
    sys.exit(main())
