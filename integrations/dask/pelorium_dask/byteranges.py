"""Reading a byte range of the input. The job reads paths that every worker
sees (a shared file system); other stores (s3:// and the like, as Dask's
read_bytes reads them) would come in here."""
import errno
import os
import select

# Between two questions whether to go on.
_PIECE = 8 << 20
_ASK_SECONDS = 0.25


def local_path(url):
    """The file system path of url: a path, or a file:// URL."""
    url = os.fspath(url)
    if ":" not in url:
        return url
    import urllib.parse

    scheme = urllib.parse.urlsplit(url).scheme
    if scheme == "file":
        return urllib.parse.unquote(urllib.parse.urlsplit(url).path)
    if scheme and len(scheme) > 1:  # not a drive letter
        raise ValueError(f"{url}: only paths on a file system every worker sees can be read (not {scheme}://)")
    return url


def read_range(url, start, end):
    """The bytes [start, end) of the file at url, for small ranges (the header)."""
    with open(local_path(url), "rb") as f:
        f.seek(start)
        data = f.read(end - start)
    if len(data) != end - start:
        raise OSError(errno.EIO, "the file is shorter than it was when it was cut")
    return data


def _wait_writable(fd, keep_going):
    """Waits until the pipe fd takes more bytes; False when keep_going() says
    to stop first (asked now and then, however slowly the reader reads)."""
    poller = select.poll()
    poller.register(fd, select.POLLOUT)
    while not poller.poll(int(_ASK_SECONDS * 1000)):
        if keep_going is not None and not keep_going():
            return False
    return True


def copy_range(url, start, end, fd, keep_going=None):
    """Writes the bytes [start, end) of the file at url to the descriptor fd (a
    pipe, blocking or not), in the kernel where it can. keep_going() is asked
    between pieces and while the pipe is full; False stops the copy, which
    then returns False."""
    with open(local_path(url), "rb") as f:
        position = start
        use_sendfile = True
        while position < end:
            count = min(_PIECE, end - position)
            try:
                if use_sendfile:
                    try:
                        sent = os.sendfile(fd, f.fileno(), position, count)
                    except OSError as e:
                        if e.errno not in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
                            raise
                        use_sendfile = False
                        continue
                else:
                    sent = os.write(fd, os.pread(f.fileno(), min(count, 1 << 20), position))
            except BlockingIOError:
                if not _wait_writable(fd, keep_going):
                    return False
                continue
            if sent == 0:
                raise OSError(errno.EIO, "the file is shorter than it was when it was cut")
            position += sent
            if keep_going is not None and not keep_going():
                return False
    return True


def write_all(fd, data, keep_going=None):
    """Writes data to fd (blocking or not); False when keep_going() stopped it."""
    view = memoryview(data)
    while view:
        try:
            view = view[os.write(fd, view):]
        except BlockingIOError:
            if not _wait_writable(fd, keep_going):
                return False
    return True
