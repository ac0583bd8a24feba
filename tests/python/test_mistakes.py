"""The mistakes pandas users make, met as `pelorium run` meets them: a column
twice, strict decryption, columns read as numbers, a misspelt column, an
unset variable, a key file's path given as a str."""
import io
import pathlib
import warnings

import pandas as pd
import pytest

import pelorium
from conftest import frame_of, write_csv


def wrong_key_table(folder, rows=5):
    """Values encrypted under another key than the folder's: (records, dec.xml)."""
    other = folder.path / "other.pelorium_key"
    other.write_bytes(bytes.fromhex("0E329232EA6D0D73"))
    folder.program("new", "enc.xml", "--key-file", str(other), "--column", "v")
    encrypted, status, _ = folder.run(folder.path / "enc.xml",
                                      write_csv([["v"]] + [[f"value number {i}"] for i in range(rows)]))
    assert status == 0
    return encrypted, folder.action("dec.xml", "--decrypt", "--column", "v")


def test_a_column_to_encrypt_twice_is_refused(folder):
    enc = folder.action("enc.xml", "--column", "name")
    records = [["id", "name", "name"], ["1", "Anna", "Anna"]]
    _, status, err = folder.run(enc, write_csv(records))
    assert status == 1 and err == ["pelorium run: the table has 2 columns named 'name' (columns 2 and 3)"]
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(enc).transform(frame_of(records))
    assert str(e.value) == "the DataFrame has 2 columns named 'name' (positions 1 and 2)"
    # Decrypting takes the first, as a run does, and says so.
    dec = folder.action("dec.xml", "--decrypt", "--column", "name")
    encrypted = [["id", "name", "name"], ["1", "J1QTvDYddRQ=", "4"]]
    with pytest.warns(pelorium.ActionWarning) as caught:
        out = pelorium.Action.load(dec).transform(frame_of(encrypted))
    assert out.iloc[0].tolist() == ["1", "Anna", "4"]
    assert [str(w.message) for w in caught] == [
        "the DataFrame has 2 columns named 'name' (positions 1 and 2): the first is decrypted, the others stay as "
        "they are"]


def test_strict_stops_at_the_first_invalid_value_as_the_run(folder):
    encrypted, dec = wrong_key_table(folder)
    _, status, err = folder.run(dec, write_csv(encrypted), "--strict")
    assert status == 1
    assert err == ["Warning: invalid character after decryption on row 0.",
                   "pelorium run: --strict: the run stops at row 0, whose value decrypted to invalid characters"]
    with pytest.warns(pelorium.ActionWarning) as caught, pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(dec).transform(frame_of(encrypted), strict=True)
    assert [str(w.message) for w in caught] == err[:1]
    assert str(e.value) == err[1].removeprefix("pelorium run: ") and e.value.row == 0
    values = [r[0] for r in encrypted[1:]]
    with pytest.warns(pelorium.ActionWarning), pytest.raises(pelorium.ActionError) as e:
        pelorium.decrypt_values([None] + values, pathlib.Path(folder.key), strict=True)
    assert e.value.row == 1
    # Without it, the same values decrypt with warnings, as before.
    with pytest.warns(pelorium.ActionWarning):
        assert len(pelorium.decrypt_values(values, pathlib.Path(folder.key))) == len(values)


def test_a_column_read_as_numbers_says_how_to_read_it_as_text(folder):
    enc = folder.action("enc.xml", "--column", "phone")
    df = pd.read_csv(io.StringIO("id,phone\n1,04712345678\n2,\n"))
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(enc).transform(df)
    assert str(e.value) == "Unsupported meta-type for column named 'phone' (please convert to string type first)."
    note, = e.value.__notes__
    assert "column 'phone' is float64" in note and "dtype=str" in note and 'astype("string")' in note
    # Read as text, it runs.
    df = pd.read_csv(io.StringIO("id,phone\n1,04712345678\n2,\n"), dtype=str)
    assert pelorium.Action.load(enc).transform(df)["phone"].isna().tolist() == [False, True]
    # A value that is not text among texts: its row, never the value.
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(enc).transform(pd.DataFrame({"phone": ["0471", None, 4712345678]}))
    note, = e.value.__notes__
    assert note.startswith("row 2 of column 'phone' holds a value of type int") and "4712345678" not in note
    assert e.value.row == 2


def test_the_runs_lines_after_an_error_are_its_notes(folder):
    enc = folder.action("enc.xml", "--column", "Name")
    df = pd.DataFrame({"id": ["1"], "name": ["Anna"]})
    _, status, err = folder.run(enc, b"id,name\n1,Anna\n")
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(enc).transform(df)
    assert [str(e.value)] + e.value.__notes__ == [line.removeprefix("pelorium run: ") for line in err]
    assert "not in the table: 'Name' (did you mean 'name'?)" in e.value.__notes__
    # Where a value is not Base64, and whether the column is encrypted at all.
    dec = folder.action("dec.xml", "--decrypt", "--column", "name")
    with pytest.raises(pelorium.ActionError) as e:
        pelorium.Action.load(dec).transform(pd.DataFrame({"name": [None, "Anna Lee"]}))
    assert e.value.__notes__ == ["row 1, column 'name': the value is not Base64 text",
                                 "is this column encrypted? the action decrypts"]


def test_an_unset_variable_is_warned_of_before_the_error(folder, monkeypatch):
    monkeypatch.delenv("PELORIUM_TEST_UNSET", raising=False)
    action = pelorium.Action(columns=["v"], key_string="${PELORIUM_TEST_UNSET}")
    with pytest.warns(pelorium.ActionWarning) as caught, pytest.raises(pelorium.ActionError) as e:
        action.transform(pd.DataFrame({"v": ["abc"]}))
    assert [str(w.message) for w in caught] == [
        "Warning: the environment variable PELORIUM_TEST_UNSET is not set; it counts as empty."]
    assert str(e.value) == "ERROR Encryption: key string decodes to fewer than 8 bytes"


def test_a_key_file_given_as_a_str_is_pointed_to_path(folder):
    with pytest.raises(ValueError) as e:
        pelorium.encrypt_values(["abc"], str(folder.key))
    assert f"pathlib.Path({str(folder.key)!r})" in str(e.value)
    with pytest.raises(ValueError) as e:
        pelorium.Action(columns=["v"], key_string="keys/k.pelorium_key")
    assert "key_file=" in str(e.value)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert pelorium.encrypt_values(["abc"], pathlib.Path(folder.key)) == ["XBOp1fsopLY="]


def test_the_key_hint_counts_the_rows_before_the_error(folder):
    encrypted, dec = wrong_key_table(folder, rows=3)
    records = encrypted + [["not Base64!"]]
    _, status, err = folder.run(dec, write_csv(records))
    assert status == 1
    assert err[0] == ("pelorium run: 3 of the first 3 rows with a value gave invalid characters: the key is probably "
                      "not the one the table was encrypted with")
    for threads in (1, 4):
        with pytest.warns(pelorium.ActionWarning) as caught, pytest.raises(pelorium.ActionError):
            pelorium.Action.load(dec).transform(frame_of(records), threads=threads)
        assert [str(w.message) for w in caught] == [line.removeprefix("pelorium run: ") for line in err[:4]]
