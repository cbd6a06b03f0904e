"""Files the engine writes new: never through a planted link, never over a
name already there, and nothing left behind when the writer stops."""

import contextlib
import errno
import os
import subprocess
import sys
import unittest
from unittest import mock

import helpers
from helpers import TempDirCase

import new_file
from contract import EngineError


def write(f, data=b"new"):
    os.pwrite(f.fd, data, 0)


def nameless_unsupported(_dir_fd):
    raise OSError(errno.EOPNOTSUPP, "Operation not supported")


def noreplace_unsupported(_dir_fd, _old, _new):
    raise OSError(errno.EINVAL, "Invalid argument")


# The ways a file system may leave the engine to name a file: nameless files
# linked in, a hidden name renamed without replacing, a hidden name linked.
MODES = {
    "nameless": [],
    "hidden name": [mock.patch.object(new_file, "_nameless", nameless_unsupported)],
    "hidden name, linked": [mock.patch.object(new_file, "_nameless", nameless_unsupported),
                            mock.patch.object(new_file, "_rename_noreplace", noreplace_unsupported)],
}


class NewFiles(TempDirCase):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.tmp, "out")
        os.makedirs(self.folder)
        self.victim = os.path.join(self.tmp, "victim.txt")
        with open(self.victim, "wb") as f:
            f.write(b"keep")

    def listing(self):
        return sorted(os.listdir(self.folder))

    def test_a_taken_name_is_never_replaced_nor_followed(self):
        for mode in MODES:
            with self.subTest(mode=mode):
                for name in self.listing():
                    os.unlink(os.path.join(self.folder, name))
                with open(os.path.join(self.folder, "film.mp4"), "wb") as f:
                    f.write(b"old film")
                # Planted links: at the next free name and at the part name an older export used.
                os.symlink(self.victim, os.path.join(self.folder, "film (2).mp4"))
                os.symlink(self.victim, os.path.join(self.folder, "film.mp4.part"))
                with in_mode(mode):
                    with new_file.NewFile(self.folder) as f:
                        write(f)
                        path = f.place(new_file.free_names("film.mp4"))
                self.assertEqual(path, os.path.join(self.folder, "film (3).mp4"))
                self.assertEqual(self.listing(), ["film (2).mp4", "film (3).mp4", "film.mp4", "film.mp4.part"])
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), b"new")
                with open(os.path.join(self.folder, "film.mp4"), "rb") as f:
                    self.assertEqual(f.read(), b"old film")
                with open(self.victim, "rb") as f:
                    self.assertEqual(f.read(), b"keep")

    def test_a_file_dropped_or_failed_leaves_nothing(self):
        for mode in MODES:
            with self.subTest(mode=mode), in_mode(mode):
                with self.assertRaises(RuntimeError):
                    with new_file.NewFile(self.folder) as f:
                        write(f)
                        raise RuntimeError("ffmpeg failed")
                self.assertEqual(self.listing(), [])

    def test_replace_takes_the_place_of_the_engines_own_file(self):
        for mode in MODES:
            with self.subTest(mode=mode), in_mode(mode):
                with open(os.path.join(self.folder, "a.wav"), "wb") as f:
                    f.write(b"old")
                with new_file.NewFile(self.folder, "a.wav") as f:
                    write(f)
                    f.replace("a.wav")
                self.assertEqual(self.listing(), ["a.wav"])
                with open(os.path.join(self.folder, "a.wav"), "rb") as f:
                    self.assertEqual(f.read(), b"new")

    def test_a_killed_writers_hidden_file_goes_with_the_next_one_and_a_live_one_stays(self):
        with in_mode("hidden name"):
            # One writer still at work in another process, and one killed while it held its file.
            live = subprocess.Popen([helpers.PYTHON, "-c", WRITER, self.folder, "wait"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            self.addCleanup(live.wait)
            self.addCleanup(live.stdin.close)
            with live.stdout:
                held = live.stdout.readline().decode().strip()
            killed = subprocess.run([helpers.PYTHON, "-c", WRITER, self.folder, "kill"], check=False)
            self.assertEqual(killed.returncode, -9)
            self.assertEqual(len(self.listing()), 2)
            with new_file.NewFile(self.folder) as f:
                write(f)
                f.place(["clip.mp4"])
            self.assertEqual(self.listing(), sorted([held, "clip.mp4"]))

    def test_a_folder_that_cannot_be_written_is_an_engine_error(self):
        with self.assertRaises(EngineError) as caught:
            new_file.NewFile(os.path.join(self.tmp, "missing"))
        self.assertIn("无法在", str(caught.exception))


class FreeNames(unittest.TestCase):
    def test_suffixes(self):
        cases = [("goals_merged.mp4", ["goals_merged.mp4", "goals_merged (2).mp4", "goals_merged (3).mp4"]),
                 ("a.b.mp4", ["a.b.mp4", "a.b (2).mp4", "a.b (3).mp4"]),
                 ("noext", ["noext", "noext (2)", "noext (3)"])]
        for name, want in cases:
            names = new_file.free_names(name)
            self.assertEqual([next(names) for _ in want], want)


# A child that makes a hidden-name file in a folder, then dies by SIGKILL or
# prints the name and waits for its standard input to close.
WRITER = f"""
import os, signal, sys
sys.path.insert(0, {helpers.ENGINE_DIR!r})
import errno, new_file
def unsupported(_): raise OSError(errno.EOPNOTSUPP, "no")
new_file._nameless = unsupported
f = new_file.NewFile(sys.argv[1])
if sys.argv[2] == "kill":
    os.kill(os.getpid(), signal.SIGKILL)
print(f.temp, flush=True)
sys.stdin.read()
"""


def in_mode(mode):
    stack = contextlib.ExitStack()
    for p in MODES[mode]:
        stack.enter_context(p)
    return stack


if __name__ == "__main__":
    sys.exit(unittest.main())
