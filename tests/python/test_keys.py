"""Keys in the package as in a run: one cipher's each, their check value
the same as `pelorium key check` prints, read once for a transform, and no
copy of them left in the process once a call returns."""
import base64
import os
import subprocess
import sys
import textwrap
import warnings

import pandas as pd
import pytest

import pelorium
from conftest import PROGRAM

SIV_KEY = bytes(range(64))


@pytest.fixture
def siv_key(folder):
    path = folder.path / "siv.pelorium_key"
    path.write_bytes(SIV_KEY)
    return path


def test_the_check_value_is_key_checks_and_covers_the_whole_key(folder, siv_key):
    printed = folder.program("key", "check", str(siv_key)).stdout.decode().strip()
    action = pelorium.Action(columns=["v"], key_file=siv_key, cipher="aes-siv")
    assert action.parameters["keyCheck"] == printed == "700B4C"
    # The key file's second half changed: the action refuses it.
    siv_key.write_bytes(SIV_KEY[:32] + bytes(32))
    with pytest.raises(pelorium.ActionError, match="this is not the key the action was made with"):
        action.transform(pd.DataFrame({"v": ["a"]}))


def test_a_value_an_earlier_version_stored_runs_with_a_warning(folder, siv_key):
    path = folder.path / "old.xml"
    path.write_text("<Encrypt version='2.51' fileNameKey='siv.pelorium_key' cipher='aes-siv' keyCheck='713A6D'>"
                    "<column name='v'/></Encrypt>\n")
    with pytest.warns(pelorium.ActionWarning, match="keyCheck 713A6D is the check value an earlier version made"):
        out = pelorium.Action.load(path).transform(pd.DataFrame({"v": ["a", None]}))
    assert out["v"].tolist() == pelorium.encrypt_values(["a", None], SIV_KEY, cipher="aes-siv")


def test_an_aes_siv_key_is_refused_for_des(siv_key):
    with pytest.raises(pelorium.ActionError, match=r"64 bytes: this is an AES-SIV key: add cipher='aes-siv'"):
        pelorium.Action(columns=["v"], key_file=siv_key)
    text = base64.b64encode(SIV_KEY).decode("ascii")
    with pytest.raises(pelorium.ActionError, match="this is an AES-SIV key"):
        pelorium.Action(columns=["v"], key_string=text)


def test_a_prefix_beside_aes_siv_is_warned_of(siv_key):
    with pytest.warns(pelorium.ActionWarning, match="the prefix columns hold the first 3 characters of every value "
                                                    "in clear, beside values that AES-SIV keeps secret"):
        pelorium.Action(columns=["v"], key_file=siv_key, cipher="aes-siv", prefix=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pelorium.Action(columns=["v"], key_file=siv_key, cipher="aes-siv")
        pelorium.Action(columns=["v"], key_file=siv_key, cipher="aes-siv", prefix=True, encrypt=False)


def test_the_key_is_read_once_for_a_transform(folder, monkeypatch):
    """The key file replaced after the key was read and checked, before the
    rows go through the action: the rows are encrypted under the key read."""
    action = pelorium.Action(columns=["v"], key_file=folder.key)
    expected = pelorium.encrypt_values(["abc"], folder.key)
    native_run = type(action._handle).run

    def replacing_then_running(handle, *args):
        folder.key.write_bytes(bytes(8))
        return native_run(handle, *args)

    monkeypatch.setattr(type(action._handle), "run", replacing_then_running)
    assert action.transform(pd.DataFrame({"v": ["abc"]}))["v"].tolist() == expected


# A fresh interpreter: reads a key file's bytes masked (the plain key is never
# in its own memory), uses the key as told, then looks through its whole
# memory for the key's bytes and its Base64 text. Prints what it found.
SCAN = textwrap.dedent(r"""
    import ctypes, gc, os, pathlib, sys
    import pandas as pd
    import pelorium

    MASK = 0x5A
    path, cipher, how = sys.argv[1], sys.argv[2], sys.argv[3]

    def masked_key():
        buf = bytearray(os.path.getsize(path))
        fd = os.open(path, os.O_RDONLY)
        os.readv(fd, [buf])
        os.close(fd)
        for i in range(len(buf)):
            buf[i] ^= MASK
        return buf

    def masked_text(key):
        digits = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
        out = bytearray()
        for i in range(0, len(key), 3):
            group = [key[j] ^ MASK for j in range(i, min(i + 3, len(key)))]
            n = len(group)
            value = (group[0] << 16) | ((group[1] if n > 1 else 0) << 8) | (group[2] if n > 2 else 0)
            for k in range(4):
                out.append((digits[(value >> (18 - 6 * k)) & 63] if k <= n else ord("=")) ^ MASK)
        return out

    key = masked_key()
    text = masked_text(key)
    values = ["abc", "person@example.org", None]
    if how == "file":
        enc = pelorium.encrypt_values(values, pathlib.Path(path), cipher=cipher)
        pelorium.decrypt_values(enc, pathlib.Path(path), cipher=cipher)
        action = pelorium.Action(columns=["v"], key_file=path, cipher=cipher)
        action.transform(pd.DataFrame({"v": values * 100}))
        del action
    else:
        given = bytearray(key)
        for i in range(len(given)):
            given[i] ^= MASK
        pelorium.encrypt_values(values, given, cipher=cipher)
        for i in range(len(given)):
            given[i] = 0
    gc.collect()

    class iovec(ctypes.Structure):
        _fields_ = [("base", ctypes.c_void_p), ("len", ctypes.c_size_t)]
    libc = ctypes.CDLL(None, use_errno=True)
    libc.process_vm_readv.argtypes = [ctypes.c_int, ctypes.POINTER(iovec), ctypes.c_ulong,
                                      ctypes.POINTER(iovec), ctypes.c_ulong, ctypes.c_ulong]
    libc.process_vm_readv.restype = ctypes.c_ssize_t
    address = lambda b: ctypes.addressof((ctypes.c_char * len(b)).from_buffer(b))

    # The plain patterns and the buffer memory is read into: matches inside
    # them are the scan's own.
    def unmasked(b):
        out = bytearray(len(b))  # made whole first: a buffer that grows leaves copies behind
        for i in range(len(b)):
            out[i] = b[i] ^ MASK
        return out

    patterns = [unmasked(key), unmasked(text)]
    chunk = bytearray(1 << 22)
    own = [(address(b), address(b) + len(b)) for b in patterns + [chunk]]
    found = []
    for line in open("/proc/self/maps"):
        fields = line.split()
        if not fields[1].startswith("r") or (len(fields) > 5 and fields[5] in ("[vvar]", "[vsyscall]")):
            continue
        start, end = (int(x, 16) for x in fields[0].split("-"))
        at = start
        while at < end:
            size = min(len(chunk), end - at)
            local, remote = iovec(address(chunk), size), iovec(at, size)
            got = libc.process_vm_readv(os.getpid(), ctypes.byref(local), 1, ctypes.byref(remote), 1, 0)
            if got <= 0:
                at += 4096
                continue
            for name, pattern in zip(("key", "text"), patterns):
                i = chunk.find(pattern, 0, got)
                while i >= 0:
                    where = at + i
                    if not any(a <= where < b for a, b in own):
                        found.append(f"{name} at {where:#x} in {line.strip()}")
                    i = chunk.find(pattern, i + 1, got)
            at += got - 100 if got > 100 and at + got < end else got
    for p in patterns:
        for i in range(len(p)):
            p[i] = 0
    print("\n".join(found))
""")


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer keeps freed memory in quarantine and maps terabytes of shadow memory")
@pytest.mark.parametrize("cipher,how", [("des", "file"), ("aes-siv", "file"), ("des", "bytes"),
                                        ("aes-siv", "bytes")])
def test_no_copy_of_the_key_stays_in_memory(folder, cipher, how):
    key = folder.path / "fresh.pelorium_key"
    folder.program("key", "new", "-o", str(key), *(["--siv"] if cipher == "aes-siv" else []))
    done = subprocess.run([sys.executable, "-c", SCAN, str(key), cipher, how], capture_output=True, timeout=300,
                          env=dict(os.environ, PELORIUM=PROGRAM))
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.decode().strip() == ""
