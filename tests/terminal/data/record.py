#!/usr/bin/env python3
"""Records real programs' output for the terminal model's reference tests.

Each recording runs one program in a pseudo-terminal of a fixed size with TERM=xterm-256color,
types the keys of its script (waiting for the output to settle after each), and writes
<name>.rec beside this file: the size, the output in chunks (base64), any resize, and the screen
that libvterm's screen layer shows after the same bytes (the reference the test compares the
model with; libvterm is loaded from the system, the same library the model is built on).

Re-record (on a machine with vim, less, htop and tmux):  python3 tests/terminal/data/record.py
One recording:                                           python3 tests/terminal/data/record.py vim
The screens of htop depend on the machine; the test checks only what the reference shows.
"""
import base64
import ctypes
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def sample_file(lines):
    path = os.path.join(tempfile.mkdtemp(prefix="orvelle-rec-"), "notes.txt")
    with open(path, "w") as f:
        for i in range(1, lines + 1):
            f.write(f"line {i:04d}: the quick brown fox jumps over the lazy dog {'#' * (i % 17)}\n")
    return path


def recordings(sample):
    esc = "\x1b"
    tmux_conf = os.path.join(os.path.dirname(sample), "tmux.conf")
    with open(tmux_conf, "w") as f:
        f.write("set -g status off\nset -g default-shell /bin/sh\n")
    return {
        # name: (rows, cols, argv, steps); a step is keys to type, ("resize", rows, cols), or
        # "check": the screen there is one the test compares.
        "vim": (24, 80, ["vim", "-u", "NONE", "-i", "NONE", "-N", "-n", sample],
                ["", "Go", "inserted at the end", esc, "gg", "OTop line" + esc, "check", ":q!\r", "check"]),
        "less": (24, 80, ["less", sample],
                 ["", " ", " ", "check", "/line 0100\r", "check", ("resize", 30, 100), "", "check", "q", "check"]),
        # htop shows only a sleep of its own, so the recording holds no other process of the machine.
        "htop": (24, 80, ["sh", "-c", "sleep 600 & exec htop -d 100 -p $!"], ["", "", "check", "q"]),
        "tmux": (24, 80, ["tmux", "-L", "orvelle-rec", "-f", tmux_conf, "new-session",
                          "printf 'left pane\\n'; exec sh"],
                 ["", "\x02%", "printf 'right pane\\n'\r", "\x02o", "echo back\r", "check", ("resize", 20, 70),
                  "", "check", "exit\r", "exit\r"]),
    }


def set_size(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def settle(fd, out, quiet=0.6, limit=8.0):
    start = time.time()
    last = time.time()
    while time.time() - start < limit:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                return False
            if not data:
                return False
            out.append(data)
            last = time.time()
        elif time.time() - last > quiet:
            return True
    return True


def record(name, rows, cols, argv, steps):
    pid, fd = pty.fork()
    if pid == 0:
        home = tempfile.mkdtemp()
        os.environ.update(TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8", HOME=home, PS1="$ ",
                          SHELL="/bin/sh")
        os.environ.pop("TMUX", None)
        os.chdir(home)
        os.execvp(argv[0], argv)
    set_size(fd, rows, cols)
    os.kill(pid, signal.SIGWINCH)
    events = []  # ("feed", bytes) or ("resize", rows, cols)
    for step in steps:
        if step == "check":
            events.append(("check",))
            continue
        if isinstance(step, tuple):
            set_size(fd, step[1], step[2])
            os.kill(pid, signal.SIGWINCH)
            events.append(step)
        else:
            if step:
                os.write(fd, step.encode())
        chunk = []
        alive = settle(fd, chunk)
        if chunk:
            events.append(("feed", b"".join(chunk)))
        if not alive:
            break
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    return events


class Reference:
    """libvterm's screen layer (with its alternate screen), fed the recorded bytes."""

    class Rect(ctypes.Structure):
        _fields_ = [("start_row", ctypes.c_int), ("end_row", ctypes.c_int),
                    ("start_col", ctypes.c_int), ("end_col", ctypes.c_int)]

    class Pos(ctypes.Structure):
        _fields_ = [("row", ctypes.c_int), ("col", ctypes.c_int)]

    def __init__(self, rows, cols):
        lib = self.lib = ctypes.CDLL("libvterm.so.0")
        for f in ("vterm_new", "vterm_obtain_screen", "vterm_obtain_state"):
            getattr(lib, f).restype = ctypes.c_void_p
        lib.vterm_screen_get_text.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, self.Rect]
        self.rows, self.cols = rows, cols
        self.vt = ctypes.c_void_p(lib.vterm_new(rows, cols))
        lib.vterm_set_utf8(self.vt, 1)
        self.screen = ctypes.c_void_p(lib.vterm_obtain_screen(self.vt))
        lib.vterm_screen_enable_altscreen(self.screen, 1)
        lib.vterm_screen_reset(self.screen, 1)

    def feed(self, data):
        self.lib.vterm_input_write(self.vt, data, len(data))

    def resize(self, rows, cols):
        self.rows, self.cols = rows, cols
        self.lib.vterm_set_size(self.vt, rows, cols)

    def screen_text(self):
        lines = []
        buf = ctypes.create_string_buffer(self.cols * 4 * 6 + 16)
        for r in range(self.rows):
            n = self.lib.vterm_screen_get_text(self.screen, buf, len(buf), self.Rect(r, r + 1, 0, self.cols))
            lines.append(buf.raw[:n].decode("utf-8", "replace").rstrip(" "))
        pos = self.Pos()
        self.lib.vterm_state_get_cursorpos(ctypes.c_void_p(self.lib.vterm_obtain_state(self.vt)),
                                           ctypes.byref(pos))
        return lines, (pos.row, pos.col)


def main():
    sample = sample_file(300)
    wanted = sys.argv[1:]
    for name, (rows, cols, argv, steps) in recordings(sample).items():
        if wanted and name not in wanted:
            continue
        events = record(name, rows, cols, argv, steps)
        # Keep the file's path out of the recording: the test cannot know it.
        events = [(e[0], e[1].replace(sample.encode(), b"notes.txt")) if e[0] == "feed" else e for e in events]
        reference = Reference(rows, cols)
        with open(os.path.join(HERE, name + ".rec"), "w") as f:
            f.write(f"# {name}: {' '.join(os.path.basename(a) for a in argv)}, recorded by record.py\n")
            f.write("# expected screens: libvterm's screen layer fed the same bytes\n")
            f.write(f"size {rows} {cols}\n")
            for e in events:
                if e[0] == "resize":
                    reference.resize(e[1], e[2])
                    f.write(f"resize {e[1]} {e[2]}\n")
                elif e[0] == "feed":
                    reference.feed(e[1])
                    for at in range(0, len(e[1]), 3000):
                        f.write("feed " + base64.b64encode(e[1][at:at + 3000]).decode() + "\n")
                else:
                    screen, cursor = reference.screen_text()
                    f.write(f"screen {reference.rows} {reference.cols} cursor {cursor[0]} {cursor[1]}\n")
                    for line in screen:
                        f.write("|" + line + "\n")
        print(f"{name}: {sum(len(e[1]) for e in events if e[0] == 'feed')} bytes")


if __name__ == "__main__":
    main()
