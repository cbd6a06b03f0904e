"""Files the engine writes into a folder, created new.

A file is written without a name (O_TMPFILE) and named only once it is
complete, so that a link planted under any name is never followed, a name
already there is never replaced (naming fails, and the next free name is
tried), and an engine killed, cancelled or failed halfway leaves nothing in
the folder. A child writes it through /proc/self/fd, never through a name.

Where the folder's file system has no nameless files, the file gets a hidden
name of its own, made with O_EXCL and locked while the engine works on it
(as is the hidden name a file takes on its way to replacing another); the
next file made in that folder removes such names whose engine is gone."""

import ctypes
import errno
import fcntl
import os
import re
import secrets

from contract import EngineError, failure_text

_libc = ctypes.CDLL(None, use_errno=True)
RENAME_NOREPLACE = 1
# ".<what>.kv-<16 hex>.part": never an output's name, never a browser's part file.
_OWN_TEMP = re.compile(r"^\..*\.kv-[0-9a-f]{16}\.part$")
_NO_NAMELESS = (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL)
_NO_NOREPLACE = (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP)


def free_names(name, limit=10000):
    """`name`, then "name (2).ext", "name (3).ext", ..."""
    base, ext = os.path.splitext(name)
    yield name
    for n in range(2, limit):
        yield f"{base} ({n}){ext}"


class NewFile:
    """One file being written in `folder`; `target` is what a child writes
    to, and `fds` what it must be handed for that."""

    def __init__(self, folder, what="output"):
        self.folder, self.fd = folder, None
        self.temp = None  # the hidden name, where the file system needs one
        try:
            self.dir_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError as e:
            raise EngineError(failure_text(f"无法在 {folder} 写入文件", e)) from None
        try:
            self._remove_stale()
            try:
                self.fd = _nameless(self.dir_fd)
            except OSError as e:
                if e.errno not in _NO_NAMELESS:
                    raise
                self.temp = f".{_hidden_part(what)}.kv-{secrets.token_hex(8)}.part"
                self.fd = os.open(self.temp, os.O_CREAT | os.O_EXCL | os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC,
                                  0o666, dir_fd=self.dir_fd)
            # Held until the file is named or dropped: a sweep never takes a live one.
            fcntl.flock(self.fd, fcntl.LOCK_EX)
        except OSError as e:
            self.close()
            raise EngineError(failure_text(f"无法在 {folder} 写入文件", e)) from None
        except BaseException:
            self.close()
            raise

    @property
    def target(self):
        return f"/proc/self/fd/{self.fd}"

    @property
    def fds(self):
        return (self.fd,)

    def size(self):
        return os.fstat(self.fd).st_size

    def place(self, names):
        """Names the file with the first of `names` that nothing in the
        folder has taken; answers its path."""
        os.fsync(self.fd)
        for name in names:
            try:
                self._name_as(name)
            except FileExistsError:
                continue
            return os.path.join(self.folder, name)
        raise EngineError(f"{self.folder} 里没有空闲的文件名: {name}")

    def replace(self, name):
        """Names the file `name`, in place of a file already there: for the
        engine's own files in a project, never for the user's."""
        os.fsync(self.fd)
        if self.temp is None:
            self.temp = f".{_hidden_part(name)}.kv-{secrets.token_hex(8)}.part"
            self._link(self.temp)
        os.rename(self.temp, name, src_dir_fd=self.dir_fd, dst_dir_fd=self.dir_fd)
        self.temp = None
        return os.path.join(self.folder, name)

    def close(self):
        """Drops the file unless it was named; closes it either way."""
        if self.fd is not None:
            if self.temp is not None:
                _unlink_quietly(self.temp, self.dir_fd)
                self.temp = None
            os.close(self.fd)
            self.fd = None
        if self.dir_fd is not None:
            os.close(self.dir_fd)
            self.dir_fd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _link(self, name):
        # The absolute source makes src_dir_fd moot; giving it makes Python call linkat, which
        # follows /proc's link to the file itself.
        os.link(self.target, name, src_dir_fd=self.dir_fd, dst_dir_fd=self.dir_fd, follow_symlinks=True)

    def _name_as(self, name):
        if self.temp is None:
            self._link(name)
            return
        try:
            _rename_noreplace(self.dir_fd, self.temp, name)
        except OSError as e:
            if e.errno not in _NO_NOREPLACE:
                raise
            os.link(self.temp, name, src_dir_fd=self.dir_fd, dst_dir_fd=self.dir_fd, follow_symlinks=False)
            _unlink_quietly(self.temp, self.dir_fd)
        self.temp = None

    def _remove_stale(self):
        """Hidden names of files whose engine is gone (killed before it could
        drop them)."""
        try:
            names = [n for n in os.listdir(self.dir_fd) if _OWN_TEMP.match(n)]
        except OSError:
            return
        for name in names:
            try:
                fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=self.dir_fd)
            except OSError:
                continue
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                if os.path.samestat(os.fstat(fd), os.stat(name, dir_fd=self.dir_fd, follow_symlinks=False)):
                    os.unlink(name, dir_fd=self.dir_fd)
            except OSError:
                pass
            finally:
                os.close(fd)


def _nameless(dir_fd):
    return os.open(".", os.O_TMPFILE | os.O_RDWR | os.O_CLOEXEC, 0o666, dir_fd=dir_fd)


def _rename_noreplace(dir_fd, old, new):
    if _libc.renameat2(dir_fd, os.fsencode(old), dir_fd, os.fsencode(new), RENAME_NOREPLACE) != 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code), new)


def _hidden_part(name):
    return re.sub(r"[^\w.-]", "_", name)[:60] or "output"


def _unlink_quietly(name, dir_fd):
    try:
        os.unlink(name, dir_fd=dir_fd)
    except FileNotFoundError:
        pass
