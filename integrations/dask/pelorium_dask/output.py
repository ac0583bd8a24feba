"""The job's output: the parts joined in order into one file, replaced only
once it is complete (a temporary name in the same folder, then a rename), or
kept as a folder of parts."""
import errno
import os
import shutil
import stat
import sys
import tempfile
import threading
import time

from .errors import PeloriumError


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _sync_folder(folder):
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _append(dst, path):
    with open(path, "rb") as src:
        left = os.fstat(src.fileno()).st_size
        while left > 0:
            try:
                copied = os.copy_file_range(src.fileno(), dst, left)
            except OSError as e:
                if e.errno not in (errno.EXDEV, errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP, errno.EBADF):
                    raise
                copied = 0
            if copied == 0:
                break
            left -= copied
        if left > 0:
            src.seek(-left, os.SEEK_END)
            while True:
                data = src.read(1 << 20)
                if not data:
                    break
                view = memoryview(data)
                while view:
                    view = view[os.write(dst, view):]


class Output:
    """Where the job's table goes: a file ("-": standard output), or a folder
    of parts when the name ends with "/"."""

    def __init__(self, name, inputs):
        self.name = os.fspath(name)
        self.to_stdout = self.name == "-"
        self.folder = self.name.endswith("/")
        self.path = os.path.abspath(self.name) if not self.to_stdout else None
        self.direct = False
        if self.to_stdout:
            return
        where = os.path.dirname(self.path)
        if not os.path.isdir(where):
            raise PeloriumError(f"pelorium-dask: {self.name}: the folder {where} does not exist\n", 2)
        if self.folder:
            if os.path.lexists(self.path):
                if not os.path.isdir(self.path) or os.path.islink(self.path):
                    raise PeloriumError(f"pelorium-dask: {self.name}: exists and is not a folder\n", 2)
                if os.listdir(self.path):
                    raise PeloriumError(f"pelorium-dask: {self.name}: the folder is not empty\n", 2)
            return
        if os.path.isdir(self.path):
            raise PeloriumError(f"pelorium-dask: {self.name}: is a folder (a folder of parts ends with '/')\n", 2)
        try:
            st = os.stat(self.path)
        except FileNotFoundError:
            st = None
        # A device or a pipe cannot be replaced by renaming; it is written to.
        self.direct = st is not None and not stat.S_ISREG(st.st_mode)
        for other in inputs:
            if st is not None and not self.direct and os.path.exists(other) and os.path.samefile(self.path, other):
                raise PeloriumError(f"pelorium-dask: {self.name}: the output would overwrite an input\n", 2)
        self.mode = stat.S_IMODE(st.st_mode) if st is not None and not self.direct else 0o666 & ~_umask()

    def parts_folder(self):
        """A new folder for the parts, next to the output, that only its owner
        can enter."""
        where = os.getcwd() if self.to_stdout else os.path.dirname(self.path)
        base = "pelorium" if self.to_stdout else os.path.basename(self.path.rstrip("/"))
        try:
            return tempfile.mkdtemp(prefix=f".{base}.parts-", dir=where)
        except OSError as e:
            raise PeloriumError(f"pelorium-dask: {where}: cannot make a folder for the parts: {e.strerror}\n", 2)

    def writer(self, parts, folder):
        """What puts the parts (files of folder, in order) in place of the
        output: a Joiner for a file, which starts on the first parts while
        the others still run; otherwise the whole work at the end."""
        if self.folder or self.to_stdout or self.direct:
            return _AtTheEnd(self, parts, folder)
        return Joiner(self, parts)

    def failure(self, e):
        return PeloriumError(f"pelorium-dask: {self.name}: cannot write: {e.strerror}\n", 2)


class _AtTheEnd:
    def __init__(self, target, parts, folder):
        self.target, self.parts, self.folder = target, parts, folder

    def part_done(self, index):
        pass

    def abort(self):
        pass

    def finish(self):
        target = self.target
        try:
            if target.folder:
                # What attempts of parts on lost workers left.
                kept = {os.path.basename(p) for p in self.parts}
                for name in os.listdir(self.folder):
                    if name not in kept:
                        os.unlink(os.path.join(self.folder, name))
                for part in self.parts:
                    fd = os.open(part, os.O_RDONLY | os.O_CLOEXEC)
                    try:
                        os.fsync(fd)
                    finally:
                        os.close(fd)
                os.chmod(self.folder, 0o777 & ~_umask())
                os.replace(self.folder, target.path)
                _sync_folder(os.path.dirname(target.path))
                return
            sys.stdout.flush()
            fd = sys.stdout.fileno() if target.to_stdout else os.open(target.path, os.O_WRONLY | os.O_CLOEXEC)
            try:
                for part in self.parts:
                    _append(fd, part)
            finally:
                if not target.to_stdout:
                    os.close(fd)
        except OSError as e:
            raise target.failure(e) from None


class Joiner:
    """Appends the parts to a temporary file next to the output, in order and
    as soon as each is there, in a thread of its own (the copying and the
    writing to the disk overlap with the parts still running); each part's
    file goes once it is copied. finish() renames the file over the output;
    abort() removes it."""

    def __init__(self, target, parts):
        self.target = target
        self.parts = parts
        where = os.path.dirname(target.path)
        try:
            self.fd, self.temp = tempfile.mkstemp(prefix=f".{os.path.basename(target.path)}.", dir=where)
        except OSError as e:
            raise target.failure(e) from None
        self.done = set()
        self.next = 0
        self.error = None
        self.stopping = False
        self.condition = threading.Condition()
        self.thread = threading.Thread(target=self._join, name="pelorium-dask-join", daemon=True)
        self.thread.start()

    def part_done(self, index):
        with self.condition:
            self.done.add(index)
            self.condition.notify()

    def _join(self):
        try:
            os.fchmod(self.fd, self.target.mode)
            while True:
                with self.condition:
                    while self.next not in self.done and not self.stopping:
                        self.condition.wait()
                    if self.next not in self.done:
                        return
                part = self.parts[self.next]
                _append(self.fd, part)
                # Written out now, while parts still run: less to wait for at the end.
                os.fdatasync(self.fd)
                os.unlink(part)
                with self.condition:
                    self.next += 1
                    if self.next == len(self.parts):
                        return
        except OSError as e:
            self.error = e

    def _stop(self):
        with self.condition:
            self.stopping = True
            self.condition.notify()
        self.thread.join()

    def finish(self):
        self._stop()
        try:
            if self.error is not None:
                raise self.error
            if self.next != len(self.parts):
                raise OSError(errno.EIO, "a part is missing")
            os.fdatasync(self.fd)
            os.close(self.fd)
            self.fd = -1
            os.replace(self.temp, self.target.path)
            self.temp = None
        except OSError as e:
            self.abort()
            raise self.target.failure(e) from None
        _sync_folder(os.path.dirname(self.target.path))

    def abort(self):
        self._stop()
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
        if self.temp is not None:
            try:
                os.unlink(self.temp)
            except OSError:
                pass
            self.temp = None


def remove_folder(folder, tries=20):
    """Removes the parts' folder, also while a worker that has not yet heard
    of the job's end makes a file in it (rmtree then finds it not empty)."""
    for _ in range(tries):
        shutil.rmtree(folder, ignore_errors=True)
        if not os.path.lexists(folder):
            return
        time.sleep(0.05)
