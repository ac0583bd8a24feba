"""Action.transform against `pelorium run` on the same table: the same
records, messages and errors, whatever the thread count."""
import warnings

import numpy as np
import pandas as pd
import pytest

import pelorium
from conftest import frame_of, parse_csv, records_of, write_csv

MIXED = [
    ["id", "name", "city"],
    ["1", "Zoë Łukasiewicz", "Kraków"],
    ["2", "Дмитрий Иванов", "Москва"],
    ["3", "Αλέξης Παπαδόπουλος", "Αθήνα"],
    ["4", "田中 美咲", "東京"],
    ["5", "محمد الحسن", "القاهرة"],
    ["6", '👩‍💻 coder, "quoted"', "line\nbreak\r\nand more"],
    ["7", None, ""],
    ["8", "", None],
    ["9", "😀", "\U0001F600x"],
]

# Values of 16k characters around the sizes where cells and blocks change:
# every script, pairs cut at the end, quotes and line breaks.
PIECE = 'Zoë 漢字 😀 "q",\n'


def long_value(units):
    text = (PIECE * (units // len(PIECE) + 1))[:units]
    return text


LONG = [["v", "w"]] + [[long_value(n), str(n)] for n in (16383, 16384, 16385, 20000)] + [["x" * 16384, "a"]]

ENCRYPTIONS = {
    "mixed, prefix and length": (MIXED, ["--column", "name", "--column", "city", "--prefix", "--length"]),
    "a prefix that cuts a pair": (MIXED, ["--column", "city", "--column", "name", "--prefix", "--prefix-length", "1"]),
    "16k characters": (LONG, ["--column", "v", "--prefix", "--prefix-length", "20000", "--length"]),
    "a column twice, named prefixes": (MIXED, ["--column", "name", "--column", "name", "--prefix", "--prefix-name",
                                               "P ", "--length", "--length-name", ""]),
}


def same_as_run(folder, action_path, records, **options):
    """transform of the records' DataFrame, checked against the run of their
    CSV; returns both."""
    expected, status, err = folder.run(action_path, write_csv(records))
    assert status == 0, err
    out = pelorium.Action.load(action_path).transform(frame_of(records), **options)
    assert records_of(out) == expected
    return out, expected


@pytest.mark.parametrize("case", ENCRYPTIONS.keys())
def test_both_directions_as_the_run(folder, case):
    records, options = ENCRYPTIONS[case]
    enc = folder.action("enc.xml", *options)
    encrypted, run_records = same_as_run(folder, enc, records)
    columns = [options[i + 1] for i, o in enumerate(options) if o == "--column"]
    dec = folder.action("dec.xml", "--decrypt", *[a for c in columns for a in ("--column", c)])
    decrypted, _ = same_as_run(folder, dec, run_records)
    # Back to the clear texts (trailing U+0000 aside, which none has).
    clear = frame_of(records)
    for c in set(columns):
        first = list(clear.columns).index(c)
        assert decrypted.iloc[:, first].tolist() == clear.iloc[:, first].tolist()


def test_dataframe_types_missing_and_empty(folder):
    enc = pelorium.Action(columns=["name"], key_file=folder.key, prefix=True, length=True)
    df = pd.DataFrame({"name": ["abc", None, "", np.nan, pd.NA], "n": [1, 2, 3, 4, 5],
                       "s": pd.array(["a", None, "", "b", "c"], dtype="string")})
    out = enc.transform(df)
    assert list(out.columns) == ["name", "n", "s", "Prefix_name", "Length_name"]
    assert out["name"].tolist() == ["XBOp1fsopLY=", None, "", None, None]
    assert out["Prefix_name"].tolist() == ["abc", None, None, None, None]
    assert str(out["Length_name"].dtype) == "Int64"
    assert out["Length_name"].tolist() == [3, pd.NA, pd.NA, pd.NA, pd.NA]
    # Columns the action does not read come as they were, in new arrays.
    assert out["n"].dtype == df["n"].dtype and out["s"].dtype == df["s"].dtype
    assert out["n"].tolist() == df["n"].tolist()
    out.loc[0, "n"] = 99
    assert df.loc[0, "n"] == 1
    # String columns stay string columns, their missing values pd.NA.
    both = pelorium.Action(columns=["s"], key_file=folder.key, prefix=True).transform(df)
    assert str(both["s"].dtype) == "string" and str(both["Prefix_s"].dtype) == "string"
    assert both["s"].isna().tolist() == [False, True, False, False, False]
    assert both["s"][2] == "" and both["Prefix_s"][2] is pd.NA
    # A categorical of texts is text too.
    cat = pelorium.Action(columns=["c"], key_file=folder.key).transform(
        pd.DataFrame({"c": pd.Categorical(["abc", None, "abc"])}))
    assert cat["c"].tolist() == ["XBOp1fsopLY=", None, "XBOp1fsopLY="]


def test_any_layout_of_the_frame(folder):
    enc = pelorium.Action(columns=["a", "b"], key_file=folder.key, prefix=True)
    values = np.array([[f"a{i}", f"b{i}"] for i in range(40)], dtype=object)
    df = pd.DataFrame(values, columns=["a", "b"], index=[f"r{i}" for i in range(40)])
    whole = enc.transform(df)
    # Rows every third (strided arrays), columns swapped, an index of its own.
    part = enc.transform(df.iloc[::3, ::-1])
    assert list(part.index) == list(df.index[::3])
    assert part["a"].tolist() == whole["a"].iloc[::3].tolist()
    assert part["Prefix_b"].tolist() == whole["Prefix_b"].iloc[::3].tolist()


def test_a_table_without_rows_keeps_its_columns(folder):
    enc = folder.action("enc.xml", "--column", "v", "--prefix")
    expected, status, _ = folder.run(enc, b"v,w\n")
    out = pelorium.Action.load(enc).transform(pd.DataFrame({"v": pd.Series([], dtype=object), "w": []}))
    assert status == 0 and records_of(out) == expected == [["v", "w"]]


@pytest.mark.parametrize("threads", [1, 2, 5, None])
def test_every_thread_count_gives_the_run(folder, threads):
    # Many chunks, with repeated values across and within them.
    rows = [["id", "name", "email"]] + [
        [str(i), None if i % 17 == 3 else ["Søren", "José", "", "美咲"][i % 4] * (1 + i % 3), f"user{i}@example.org"]
        for i in range(30011)]
    enc = folder.action("enc.xml", "--column", "name", "--column", "email", "--prefix", "--length")
    same_as_run(folder, enc, rows, threads=threads)


def test_wrong_key_warns_as_the_run(folder):
    other = folder.path / "other.pelorium_key"
    other.write_bytes(bytes(range(1, 9)))
    folder.program("new", "enc.xml", "--key-file", str(other), "--column", "v")
    rows = [["v"]] + [[f"value number {i}"] for i in range(60)]
    encrypted, status, _ = folder.run(folder.path / "enc.xml", write_csv(rows))
    dec = folder.action("dec.xml", "--decrypt", "--column", "v")
    expected, status, err = folder.run(dec, write_csv(encrypted))
    assert status == 0
    with pytest.warns(pelorium.ActionWarning) as caught:
        out = pelorium.Action.load(dec).transform(frame_of(encrypted))
    assert records_of(out) == expected
    texts = [str(w.message) for w in caught]
    # The run's lines, in its order: the host's hint at the key, the fifty
    # warnings, the follow-up.
    assert len(err) == 52
    assert texts == [line.removeprefix("pelorium run: ") for line in err]
    assert [str(w) for w in out.attrs["pelorium.warnings"]] == texts
    rows_named = [w.message.row for w in caught[1:51]]
    assert rows_named == sorted(rows_named) and rows_named[-1] < 60
    assert caught[0].message.row is None and caught[51].message.row is None


def test_another_key_than_the_actions_is_refused_as_a_run_refuses_it(folder):
    enc = folder.action("enc.xml", "--column", "v")
    # The action stores the key's check value; the key file now holds another key.
    folder.key.write_bytes(bytes(range(1, 9)))
    _, status, err = folder.run(enc, b"v\nabc\n")
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(enc).transform(pd.DataFrame({"v": ["abc"]}))
    assert status == 1 and str(e.value) == err[0].removeprefix("pelorium run: ")


def test_bad_base64_raises_the_runs_error(folder):
    dec = folder.action("dec.xml", "--decrypt", "--column", "v")
    rows = [["w", "v"], ["a", "XBOp1fsopLY="], ["b", None], ["c", "abc!"], ["d", "@@@@"]]
    expected, status, err = folder.run(dec, write_csv(rows))
    assert status == 1 and expected is None
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(dec).transform(frame_of(rows))
    assert str(e.value) == err[0] == "ERROR: error decoding base64."
    assert (e.value.row, e.value.column) == (2, "v")


def test_non_text_columns_are_refused_as_the_run_refuses_them(folder):
    enc = folder.action("enc.xml", "--column", "n")
    _, status, err = folder.run(enc, b"n\n1\n", "--type", "n=int")
    assert status == 1
    for values in ([1, 2], [1.5, 2.0], [True, False], ["a", 3], pd.to_datetime(["2024-01-01", "2024-01-02"])):
        with pytest.raises(pelorium.ActionError) as e:
            pelorium.Action.load(enc).transform(pd.DataFrame({"n": values}))
        assert str(e.value) == err[0]
        assert e.value.column == "n"
    assert e.value.row is None
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(enc).transform(pd.DataFrame({"n": ["a", "b", 3]}))
    assert e.value.row == 2


def test_set_up_errors_are_the_runs(folder):
    enc = folder.action("enc.xml", "--column", "absent")
    _, status, err = folder.run(enc, b"v\nabc\n")
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(enc).transform(pd.DataFrame({"v": ["abc"]}))
    assert status == 1 and str(e.value) == err[0] and e.value.column == "absent"
    folder.key.unlink()
    enc = folder.action("enc2.xml", "--column", "v")
    _, status, err = folder.run(enc, b"v\nabc\n")
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(enc).transform(pd.DataFrame({"v": ["abc"]}))
    assert status == 1 and str(e.value) == err[0] and e.value.path == str(folder.key)


def test_values_as_the_action_makes_them(folder):
    values = ["abc", None, "", "Zoë 😀", np.nan]
    key_file = folder.key
    action = pelorium.Action(columns=["v"], key_file=key_file)
    expected = action.transform(pd.DataFrame({"v": values}))["v"].tolist()
    for key in (folder.key.read_bytes(), "EzRXeZu83/E=", key_file):
        assert pelorium.encrypt_values(values, key) == expected
    assert pelorium.encrypt_values(pd.Series(values), key_file) == expected
    assert pelorium.encrypt_values((v for v in values), key_file, threads=1) == expected
    assert pelorium.decrypt_values(expected, key_file) == ["abc", None, "", "Zoë 😀", None]
    with pytest.raises(pelorium.ActionError, match="base64"):
        pelorium.decrypt_values(["abc!"], key_file)
    with pytest.warns(pelorium.ActionWarning, match="invalid character after decryption on row 0"):
        pelorium.decrypt_values(["AAAAAAAAAAA="], key_file)
    with pytest.raises(TypeError):
        pelorium.encrypt_values(["a"], 8)


def test_released_gil_and_threads_option(folder):
    action = pelorium.Action(columns=["v"], key_file=folder.key)
    with pytest.raises(ValueError):
        action.transform(pd.DataFrame({"v": ["a"]}), threads=0)
    with pytest.raises(TypeError):
        action.transform({"v": ["a"]})
    # Two Python threads transform at the same time (the log is one for the
    # process): both get their own, whole result.
    import threading
    df = pd.DataFrame({"v": [f"value {i}" for i in range(20000)]})
    expected = action.transform(df)
    results = [None, None]

    def work(i):
        with warnings.catch_warnings():
            results[i] = pelorium.Action(columns=["v"], key_file=folder.key).transform(df)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        assert r.equals(expected)


@pytest.mark.parametrize("allocator", ["malloc", "debug", "pymalloc"])
def test_under_each_python_allocator(folder, allocator):
    # The new strs' memory goes through Python's arena hook (pymalloc), or
    # not at all (malloc); the debug hooks check every block's use.
    import os
    import subprocess
    import sys
    job = f"""
import pandas as pd, pelorium
values = [None if i % 7 == 3 else "" if i % 11 == 5 else f"value {{i % 500}} Zoë 😀" for i in range(50000)]
df = pd.DataFrame({{"v": values}})
enc = pelorium.Action(columns=["v"], key_file={str(folder.key)!r}, prefix=True, length=True)
out = enc.transform(df)
back = pelorium.Action(encrypt=False, columns=["v"], key_file={str(folder.key)!r}).transform(out)
assert back["v"].tolist() == [None if v is None else v for v in values]
print(out["v"].iloc[-1], int(out["Length_v"].sum()))
"""
    done = subprocess.run([sys.executable, "-c", job], capture_output=True, text=True, timeout=300,
                          env={**os.environ, "PYTHONMALLOC": allocator})
    assert done.returncode == 0, done.stderr
    values = [None if i % 7 == 3 else "" if i % 11 == 5 else f"value {i % 500} Zoë 😀" for i in range(50000)]
    out = pelorium.Action(columns=["v"], key_file=folder.key, length=True).transform(pd.DataFrame({"v": values}))
    assert done.stdout.split() == [out["v"].iloc[-1], str(int(out["Length_v"].sum()))]


@pytest.mark.parametrize("context", [[], ["--siv-context", "column"]])
def test_aes_siv_both_directions_as_the_run(folder, context):
    folder.program("key", "new", "--siv", "-o", "siv.pelorium_key")
    siv = ["--cipher", "aes-siv", *context]
    enc = folder.path / "enc.xml"
    folder.program("new", str(enc), "--key-file", "siv.pelorium_key", "--column", "name", "--column", "city",
                   "--prefix", "--length", *siv)
    _, run_records = same_as_run(folder, enc, MIXED)
    dec = folder.path / "dec.xml"
    folder.program("new", str(dec), "--key-file", "siv.pelorium_key", "--decrypt", "--column", "name",
                   "--column", "city", *siv)
    decrypted, _ = same_as_run(folder, dec, run_records)
    assert decrypted["name"].tolist() == frame_of(MIXED)["name"].tolist()
    # Made here rather than by `pelorium new`: the same file.
    made = pelorium.Action(key_file="siv.pelorium_key", columns=["name", "city"], prefix=True, length=True,
                           cipher="aes-siv", siv_context=context[1] if context else None)
    made.save(folder.path / "made.xml")
    assert (folder.path / "made.xml").read_bytes() == enc.read_bytes()
    # A changed value is not authentic: the run's error.
    tampered = [r[:] for r in run_records]
    value = tampered[2][1]
    tampered[2][1] = ("A" if value[0] != "A" else "B") + value[1:]
    _, status, err = folder.run(dec, write_csv(tampered))
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(dec).transform(frame_of(tampered))
    assert status == 1 and str(e.value) == err[0]
    # What the message names: the row (from 0) and the column.
    assert (e.value.row, e.value.column, e.value.path) == (1, "name", None)


def test_an_aes_siv_key_file_of_another_size_is_named(folder):
    folder.program("key", "new", "--siv", "-o", "siv.pelorium_key")
    dec = folder.path / "dec.xml"
    folder.program("new", str(dec), "--key-file", "siv.pelorium_key", "--decrypt", "--column", "v",
                   "--cipher", "aes-siv")
    (folder.path / "siv.pelorium_key").write_bytes(bytes(24))
    _, status, err = folder.run(dec, b"v\nabc\n")
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(dec).transform(pd.DataFrame({"v": ["abc"]}))
    assert status == 1 and str(e.value) == err[0]
    assert (e.value.row, e.value.column, e.value.path) == (None, None, str(folder.path / "siv.pelorium_key"))


# --- Under limits, each in a child process --------------------------------

# A transform in the child: the digest of its result and the warnings it gave.
LIMITED_JOB = """
import hashlib, sys, warnings
import pandas as pd, pelorium
threads = None if sys.argv[1] == "default" else int(sys.argv[1])
df = pd.DataFrame({"v": [f"value {i}" for i in range(200000)]})
with warnings.catch_warnings(record=True) as told:
    warnings.simplefilter("always")
    out = pelorium.Action(columns=["v"], key_string="EzRXeZu83/E=").transform(df, threads=threads)
print(hashlib.sha256("\\n".join(out["v"]).encode()).hexdigest())
for w in told:
    print("warning:", w.message)
"""


def child(job, *args, limits=(), user=None):
    """python3 -c job args in a child process, under prlimit's limits and as
    another user: (status, stdout lines, stderr)."""
    import os
    import subprocess
    import sys
    command = [sys.executable, "-c", job, *args]
    if limits:
        command = ["prlimit", *limits, *command]
    if user is not None:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
    # numpy's BLAS may start threads of its own: none here.
    env = {**os.environ, "OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"}
    done = subprocess.run(command, capture_output=True, text=True, timeout=300, env=env)
    return done.returncode, done.stdout.splitlines(), done.stderr


def address_limits_unavailable():
    import os
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        return "AddressSanitizer's shadow memory exceeds any address-space limit"
    return None


def fresh_user():
    """A user id without processes, so that a limit on the user's processes
    counts the child's threads alone."""
    import os
    import pwd
    uid = 2000000000 + os.getpid() % 100000
    while True:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
        uid += 100000


def test_threads_the_system_will_not_start_are_fewer_threads():
    # With a limit on the user's processes TBB ended the interpreter
    # (pthread_create has failed); now the transform takes the threads it
    # can get and says so once.
    import os
    import shutil
    if os.geteuid() != 0 or not shutil.which("setpriv") or not shutil.which("prlimit"):
        pytest.skip("acting as another user needs root, setpriv and prlimit")
    user = fresh_user()
    status, _, err = child("import pelorium", user=user)
    if status != 0:
        pytest.skip(f"the build cannot be read by another user: {err.strip().splitlines()[-1:]}")
    status, one, err = child(LIMITED_JOB, "1")
    assert status == 0, err
    for threads in ("8", "default"):
        status, out, err = child(LIMITED_JOB, threads, limits=["--nproc=3"], user=user)
        assert status == 0, err
        assert out[0] == one[0]
        import re
        said = [line for line in out[1:] if "threads could be started" in line]
        assert len(said) == 1 and re.fullmatch(r"warning: only (\d+) of \d+ threads could be started; "
                                               r"the transform goes on with \1", said[0]), out


def test_the_default_thread_count_fits_where_one_thread_fits():
    # Under the report's limit on address space the default transform ended
    # the interpreter (pthread_create, or glibc's "cannot allocate memory for
    # thread-local data") where threads=1 ran.
    why = address_limits_unavailable()
    if why:
        pytest.skip(why)
    limit = ["--as=500000000"]
    status, one, err = child(LIMITED_JOB, "1", limits=limit)
    assert status == 0, err
    for threads in ("default", "16"):
        status, out, err = child(LIMITED_JOB, threads, limits=limit)
        assert status == 0, err
        assert out[0] == one[0]


def test_a_failed_allocation_is_a_memory_error():
    why = address_limits_unavailable()
    if why:
        pytest.skip(why)
    job = """
import pandas as pd, pelorium
action = pelorium.Action(columns=["v"], key_string="EzRXeZu83/E=", prefix=True, length=True)
for threads in (1, 4):
    try:
        action.transform(pd.DataFrame({"v": ["x" * (60 << 20), "y"]}), threads=threads)
        print("no error")
    except MemoryError:
        print("MemoryError")
print(action.transform(pd.DataFrame({"v": ["abc"]}))["v"][0])
"""
    status, out, err = child(job, limits=["--as=600000000"])
    assert status == 0, err
    assert out == ["MemoryError", "MemoryError", "XBOp1fsopLY="]


def test_absurd_thread_counts_are_refused():
    # threads=100000 crashed the interpreter as TBB's pool was torn down.
    job = """
import pandas as pd, pelorium
action = pelorium.Action(columns=["v"], key_string="EzRXeZu83/E=")
for threads in (257, 100000):
    try:
        action.transform(pd.DataFrame({"v": ["abc"] * 10000}), threads=threads)
    except ValueError as e:
        print(e)
print(len(action.transform(pd.DataFrame({"v": ["abc"] * 10000}), threads=256)))
"""
    status, out, err = child(job)
    assert status == 0, err
    assert out == ["threads: a whole number from 1 to 256"] * 2 + ["10000"]


def test_transforms_at_once_with_other_thread_counts_keep_theirs():
    # Each set a process-wide limit, and TBB warned that the others' workers
    # were limited.
    job = """
import threading
import pandas as pd, pelorium
df = pd.DataFrame({"v": [f"value {i}" for i in range(300000)]})
action = pelorium.Action(columns=["v"], key_string="EzRXeZu83/E=")
expected = action.transform(df, threads=1)
same = []
def work(n):
    for _ in range(3):
        same.append(action.transform(df, threads=n).equals(expected))
workers = [threading.Thread(target=work, args=(n,)) for n in (2, 8, 3)]
for w in workers:
    w.start()
for w in workers:
    w.join()
print(all(same), len(same))
"""
    status, out, err = child(job)
    assert status == 0, err
    assert out == ["True 9"]
    assert "TBB Warning" not in err, err
