"""Flow against `pelorium run A.xml --then B.xml` and against transforming
with each action in turn: the same records, the same lines, each named by
its action, and every key checked before the first transform."""
import pandas as pd
import pytest

import pelorium
from conftest import frame_of, records_of, write_csv

ROWS = [["id", "name", "email"]] + [
    [str(i), None if i % 7 == 3 else "" if i % 11 == 5 else ["Zoë", "美咲 😀", 'a, "b"', "line\nbreak"][i % 4] * (1 + i % 3),
     f"user{i}@example.org"] for i in range(300)]


def flow_run(folder, actions, table, *args):
    """pelorium run of the flow over CSV bytes: (records, status, stderr lines)."""
    then = [a for later in actions[1:] for a in ("--then", str(later))]
    return folder.run(actions[0], table, *then, *args)


@pytest.fixture
def moved(folder):
    """A DES table, the DES action that decrypts it and an AES-SIV one."""
    enc = folder.action("enc.xml", "--column", "name", "--column", "email", "--prefix", "--length")
    encrypted, status, _ = folder.run(enc, write_csv(ROWS))
    assert status == 0
    dec = folder.action("dec.xml", "--decrypt", "--column", "name", "--column", "email")
    siv_key = folder.path / "siv.pelorium_key"
    siv_key.write_bytes(bytes(range(64)))
    folder.program("new", str(folder.path / "siv.xml"), "--cipher", "aes-siv", "--key-file", str(siv_key),
                   "--column", "name", "--column", "email")
    return encrypted, dec, folder.path / "siv.xml"


def test_the_run_of_the_flow_and_two_transforms(folder, moved):
    encrypted, dec, siv = moved
    expected, status, err = flow_run(folder, [dec, siv], write_csv(encrypted))
    assert (status, err) == (0, [])
    a, b = pelorium.Action.load(dec), pelorium.Action.load(siv)
    df = frame_of(encrypted)
    for threads in (1, None):
        assert records_of(pelorium.Flow([a, b]).transform(df, threads=threads)) == expected
    assert records_of(a.then(b).transform(df)) == records_of(b.transform(a.transform(df))) == expected
    assert a.then(b).then(a.then(b)).actions == (a, b, a, b)


def test_lines_name_their_action_as_the_run(folder, moved):
    encrypted, _, siv = moved
    other = folder.path / "other.pelorium_key"
    other.write_bytes(bytes(range(1, 9)))
    folder.program("new", str(folder.path / "wrong.xml"), "--decrypt", "--key-file", str(other),
                   "--column", "name", "--column", "email")
    wrong = folder.path / "wrong.xml"
    expected, status, err = flow_run(folder, [wrong, siv], write_csv(encrypted))
    assert status == 0
    with pytest.warns(pelorium.ActionWarning) as caught:
        out = pelorium.Flow([pelorium.Action.load(wrong), pelorium.Action.load(siv)]).transform(frame_of(encrypted))
    assert records_of(out) == expected
    # The run's lines, without the program's name, in its order.
    texts = [str(w.message) for w in caught]
    assert texts == [line.removeprefix("pelorium run: ") for line in err]
    assert texts[0].startswith(f"{wrong}: 50 of the first 50 rows") and len(texts) == 52
    assert {w.message.action for w in caught} == {str(wrong)}
    assert [str(w) for w in out.attrs["pelorium.warnings"]] == texts

    # An error of the second action, its label first; actions made from
    # parameters are named by their place.
    missing = pelorium.Action(columns=["mail"], key_file=folder.key)
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(siv).then(missing).transform(frame_of(encrypted))
    assert str(e.value) == "action 2: ERROR: column 'mail' not found."
    assert (e.value.action, e.value.column) == ("action 2", "mail")


def test_every_key_is_checked_before_the_first_transform(folder, moved):
    encrypted, dec, siv = moved
    # The second action's key file now holds another key; the first action
    # would stop at its first row (no such column), were it run.
    (folder.path / "siv.pelorium_key").write_bytes(bytes(range(1, 65)))
    absent = pelorium.Action(columns=["absent"], key_file=folder.key)
    _, status, err = flow_run(folder, [dec, siv], write_csv(encrypted))
    assert status == 1
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Flow([absent, pelorium.Action.load(siv)]).transform(frame_of(encrypted))
    assert str(e.value) == f"{siv}: " + err[0].removeprefix(f"pelorium run: {siv}: ")
    assert e.value.action == str(siv)


def test_what_a_flow_refuses(folder, moved):
    _, dec, _ = moved
    with pytest.raises(ValueError):
        pelorium.Flow([])
    with pytest.raises(TypeError):
        pelorium.Flow([pelorium.Action.load(dec), "siv.xml"])
    with pytest.raises(TypeError):
        pelorium.Flow([pelorium.Action.load(dec)]).transform([["a"]])
    # A flow of one is the action alone: its lines carry no label.
    one = pd.DataFrame({"name": [None], "email": ["XBOp1fsopLY="]})
    assert records_of(pelorium.Flow([pelorium.Action.load(dec)]).transform(one)) == [["name", "email"], [None, "abc"]]


def test_a_later_action_reads_the_columns_an_earlier_one_added_as_a_run_does(folder):
    """A prefix column is text and a length column a number (Int64) in the
    DataFrame between the two; the later action reads both as the run reads
    them back, as text: the length as its digits, a missing one missing."""
    enc = folder.action("enc.xml", "--column", "name", "--column", "email", "--prefix", "--length")
    extras = folder.action("extras.xml", "--column", "Prefix_name", "--column", "Length_email", "--column", "id")
    expected, status, err = flow_run(folder, [enc, extras], write_csv(ROWS))
    assert (status, err) == (0, [])
    a, b = pelorium.Action.load(enc), pelorium.Action.load(extras)
    for threads in (1, None):
        out = pelorium.Flow([a, b]).transform(frame_of(ROWS), threads=threads)
        assert records_of(out) == expected
    # What the later action does not read stays as the earlier one made it.
    assert str(a.then(pelorium.Action.load(folder.action("id.xml", "--column", "id"))).transform(
        frame_of(ROWS))["Length_name"].dtype) == "Int64"
