"""The job's output: the parts joined in order into one file, replaced only
once it is complete (a temporary name in the same folder, then a rename), or
kept as a folder of parts."""
import errno
import functools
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

    def all(self, count):
        pass

    def claim(self, index):
        return None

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


# Written out in steps of this many bytes while the parts still come, so
# that little is left for the sync at the end; the join's copies wait for
# the bytes this far behind only.
_WRITE_BACK_STEP = 8 << 20
_WRITE_BACK_AHEAD = 64 << 20
# How often the bytes of a part written in its place are looked at.
_IN_PLACE_LOOK = 0.01


@functools.lru_cache(maxsize=None)
def _sync_file_range():
    """libc's sync_file_range(2), which os lacks, as a function that returns
    0 or the errno; None where there is none."""
    import ctypes

    try:
        call = ctypes.CDLL(None, use_errno=True).sync_file_range
    except (OSError, AttributeError):
        return None
    call.argtypes = [ctypes.c_int, ctypes.c_int64, ctypes.c_int64, ctypes.c_uint]
    call.restype = ctypes.c_int
    return lambda fd, offset, count, flags: ctypes.get_errno() if call(fd, offset, count, flags) != 0 else 0


class _WriteBack:
    """Starts writing the file's new bytes to the disk a step at a time, and
    waits for those more than ahead bytes behind the end, so that little is
    left for the sync at the end. A part's run that writes in place does not
    wait for it (a step ahead is enough); the join's own copying does, so it
    goes on while the disk writes the last parts (_WRITE_BACK_AHEAD)."""

    _WAIT_BEFORE, _WRITE, _WAIT_AFTER = 1, 2, 4

    def __init__(self, fd):
        self.fd, self.started, self.waited = fd, 0, 0
        self.call = _sync_file_range()

    def to(self, size, ahead=_WRITE_BACK_STEP):
        if self.call is None or size - self.started < _WRITE_BACK_STEP:
            return
        self._range(self.started, size - self.started, self._WRITE)
        self.started = size
        behind = size - ahead
        if behind > self.waited:
            self._range(self.waited, behind - self.waited, self._WAIT_BEFORE | self._WRITE | self._WAIT_AFTER)
            self.waited = behind

    def _range(self, offset, count, flags):
        error = self.call(self.fd, offset, count, flags) if self.call is not None else 0
        if error in (errno.EIO, errno.ENOSPC):
            raise OSError(error, os.strerror(error))
        if error:
            self.call = None  # not offered here: the sync at the end does it all


class Joiner:
    """Appends the parts to a temporary file next to the output, in order and
    as soon as each is there, in a thread of its own (the copying and the
    writing to the disk overlap with the parts still running); each part's
    file goes once it is copied. A part that comes when all before it are
    in may be written into its place instead (claim). finish() syncs the
    file and renames it over the output; abort() removes it.

    parts: the parts' file names, in order; the list grows while the parts
    are found, until all() tells how many there are."""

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
        self.total = None
        self.claimed = None
        self.error = None
        self.stopping = False
        self.condition = threading.Condition()
        self.thread = threading.Thread(target=self._join, name="pelorium-dask-join", daemon=True)
        self.thread.start()

    def all(self, count):
        with self.condition:
            self.total = count
            self.condition.notify()

    def claim(self, index):
        """The output's descriptor, for part index to write at the output's
        end, when every part before it is in and nothing else writes there
        (else None); part_done(index) says it is in."""
        with self.condition:
            if index != self.next or self.claimed is not None or self.stopping or self.error is not None:
                return None
            self.claimed = index
            self.condition.notify_all()  # its bytes are written out as they come
            return self.fd

    def part_done(self, index):
        with self.condition:
            self.done.add(index)
            self.condition.notify_all()

    def _wait(self, back):
        """The next part once it is done (None when the join ends), writing
        out the bytes of a part in its place meanwhile."""
        while True:
            with self.condition:
                if self.next in self.done:
                    return self.next
                if self.stopping or self.next == self.total:
                    return None
                in_place = self.claimed == self.next
                self.condition.wait(_IN_PLACE_LOOK if in_place else None)
            if in_place:
                back.to(os.fstat(self.fd).st_size)

    def _join(self):
        back = _WriteBack(self.fd)
        try:
            os.fchmod(self.fd, self.target.mode)
            while True:
                index = self._wait(back)
                if index is None:
                    return
                copied = self.claimed != index
                if copied:
                    part = self.parts[index]
                    _append(self.fd, part)
                    os.unlink(part)
                back.to(os.fstat(self.fd).st_size, _WRITE_BACK_AHEAD if copied else _WRITE_BACK_STEP)
                with self.condition:
                    self.claimed = None
                    self.next += 1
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
            if self.next != self.total:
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
