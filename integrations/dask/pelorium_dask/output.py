"""The job's output: the parts joined in order into one file, replaced only
once it is complete (a temporary name in the same folder, then a rename), or
kept as a folder of parts."""
import errno
import os
import shutil
import stat
import sys
import tempfile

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

    def commit(self, parts, folder):
        """Puts the parts (files of folder, in order) in place of the output."""
        try:
            if self.folder:
                os.chmod(folder, 0o777 & ~_umask())
                os.replace(folder, self.path)
                _sync_folder(os.path.dirname(self.path))
                return
            if self.to_stdout or self.direct:
                sys.stdout.flush()
                fd = sys.stdout.fileno() if self.to_stdout else os.open(self.path, os.O_WRONLY | os.O_CLOEXEC)
                try:
                    for part in parts:
                        _append(fd, part)
                finally:
                    if not self.to_stdout:
                        os.close(fd)
                return
            where = os.path.dirname(self.path)
            fd, temp = tempfile.mkstemp(prefix=f".{os.path.basename(self.path)}.", dir=where)
            try:
                os.fchmod(fd, self.mode)
                for part in parts:
                    _append(fd, part)
                os.fdatasync(fd)
                os.close(fd)
                fd = -1
                os.replace(temp, self.path)
            except BaseException:
                if fd >= 0:
                    os.close(fd)
                os.unlink(temp)
                raise
            _sync_folder(where)
        except OSError as e:
            raise PeloriumError(f"pelorium-dask: {self.name}: cannot write: {e.strerror}\n", 2) from None


def remove_folder(folder):
    shutil.rmtree(folder, ignore_errors=True)
