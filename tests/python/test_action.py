"""Action from parameters, load and save, as `pelorium new` makes and writes
action files."""
import os
import stat

import pytest

import pelorium


@pytest.mark.parametrize("options, kwargs", [
    (["--column", "name", "--column", "email"], dict(columns=["name", "email"])),
    (["--decrypt", "--column", "a b"], dict(encrypt=False, columns=["a b"])),
    (["--column", "x", "--prefix", "--prefix-length", "7", "--prefix-name", "P'<&", "--length",
      "--length-name", ""], dict(columns=["x"], prefix=True, prefix_length=7, prefix_name="P'<&", length=True,
                                 length_name="")),
    (["--column", "v", "--key-check", "948A43"], dict(columns=["v"], key_check="948a43")),
])
def test_saved_as_pelorium_new_writes_it(folder, options, kwargs):
    expected = folder.action("new.xml", *options).read_bytes()
    pelorium.Action(key_file=folder.key, **kwargs).save(folder.path / "saved.xml")
    assert (folder.path / "saved.xml").read_bytes() == expected
    # Loaded and saved again: the same bytes.
    pelorium.Action.load(folder.path / "saved.xml").save(folder.path / "again.xml")
    assert (folder.path / "again.xml").read_bytes() == expected


def test_key_text_in_clear_is_for_the_owner_only(folder):
    folder.program("new", "new.xml", "--key-string", "EzRXeZu83/E=", "--column", "v")
    action = pelorium.Action(key_string="EzRXeZu83/E=", columns=["v"])
    path = folder.path / "k.xml"
    action.save(path)
    assert path.read_bytes() == (folder.path / "new.xml").read_bytes()
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert "EzRX" not in repr(action)
    # From the environment: nothing secret in the file.
    pelorium.Action(key_string="${PELORIUM_TEST_KEY}", columns=["v"]).save(folder.path / "env.xml")
    assert stat.S_IMODE((folder.path / "env.xml").stat().st_mode) & 0o044


def test_key_file_follows_the_action_file(folder):
    sub = folder.path / "sub"
    sub.mkdir()
    (sub / "k.pelorium_key").write_bytes(folder.key.read_bytes())
    # Named from the current folder, stored from the action file's (as
    # `pelorium new` stores it: relative when under that folder).
    pelorium.Action(key_file="sub/k.pelorium_key", columns=["v"]).save(sub / "a.xml")
    assert pelorium.Action.load(sub / "a.xml").parameters["fileNameKey"] == "k.pelorium_key"
    os.chdir(sub)
    moved = pelorium.Action.load("a.xml")
    moved.save(folder.path / "b.xml")
    assert pelorium.Action.load(folder.path / "b.xml").parameters["fileNameKey"] == "sub/k.pelorium_key"
    import pandas as pd
    assert pelorium.Action.load(folder.path / "b.xml").transform(pd.DataFrame({"v": ["abc"]}))["v"][0] == \
        "XBOp1fsopLY="


def test_never_saved_over_its_own_key_file(folder):
    # The key would be lost, and every table encrypted with it: refused as
    # `pelorium new` refuses it, whatever the name (files are compared).
    key = folder.key.read_bytes()
    os.link(folder.key, folder.path / "hard.key")
    made = pelorium.Action(key_file=folder.key, columns=["a"])
    for target in (folder.key, "demo.pelorium_key", folder.path / "sub" / ".." / "demo.pelorium_key", "hard.key"):
        if "sub" in str(target):
            (folder.path / "sub").mkdir(exist_ok=True)
        with pytest.raises(pelorium.ActionError) as refused:
            made.save(target)
        assert f"the action file would overwrite its own key file {folder.key}" in str(refused.value)
        assert folder.key.read_bytes() == key
    # A loaded action, its key named relative to its file.
    made.save(folder.path / "a.xml")
    with pytest.raises(pelorium.ActionError, match="its own key file"):
        pelorium.Action.load(folder.path / "a.xml").save(folder.key)
    assert folder.key.read_bytes() == key


@pytest.mark.parametrize("kwargs, error, said", [
    (dict(columns=["v"]), ValueError, "a key is needed: key_file or key_string"),
    (dict(columns=["v"], key_file="k", key_string="EzRXeZu83/E="), ValueError,
     "key_file and key_string exclude each other"),
    (dict(columns=["v"], key_string="not a key"), ValueError,
     "key_string: not the Base64 text of a key of 8 or 24 bytes"),
    (dict(columns=["v"], key_string="EzRXeZu83/E", prefix_length=0), ValueError,
     "prefix_length: a whole number from 1 to 999999999"),
    (dict(columns=["v"], key_file="k", prefix_length=1000000000), ValueError,
     "prefix_length: a whole number from 1 to 999999999"),
    (dict(columns=["v"], key_file="k", prefix_length=10 ** 20), ValueError,
     "prefix_length: a whole number from 1 to 999999999"),
    (dict(columns=["v"], key_file="k", prefix_length="3"), TypeError, "prefix_length: a whole number"),
    (dict(columns="v", key_file="k"), TypeError, "columns: a list of column names, not one name"),
    (dict(columns=[1], key_file="k"), TypeError, "columns: names are str, not int"),
    (dict(columns=[], key_file="k"), ValueError, "columns: no column to process"),
    (dict(columns=["v"], key_file="k", key_check="12345"), ValueError,
     "key_check '12345': 6 hex digits, as `pelorium key check` prints them"),
    (dict(columns=["v"], key_file="k", cipher="aes-gcm"), ValueError, "cipher 'aes-gcm': des or aes-siv"),
    (dict(columns=["v"], key_file="k", siv_context="column"), ValueError, "siv_context goes with cipher='aes-siv'"),
    (dict(columns=["v"], key_file="k", cipher="aes-siv", siv_context="row"), ValueError,
     "siv_context 'row': the context is column"),
    # A key's text where a file's name goes would be stored as the name, in
    # clear: refused as pelorium new refuses it.
    (dict(columns=["v"], key_file="EzRXeZu83/E="), ValueError,
     "key_file: no such key file, and the name reads as a key's Base64 text (a key text goes to key_string, "
     "better as '${NAME}')"),
])
def test_parameters_refused_as_pelorium_new_refuses_them(kwargs, error, said, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) as refused:
        pelorium.Action(**kwargs)
    assert str(refused.value) == said


def test_a_key_file_of_another_size_is_refused_as_pelorium_new_refuses_it(folder):
    # Said when the action is made, not at its first run; a file not there
    # yet may still come.
    said = folder.program("new", "n.xml", "--cipher", "aes-siv", "--key-file", "demo.pelorium_key", "--column", "v",
                          check=False)
    assert said.returncode == 2
    reason = said.stderr.decode().split("--key-file demo.pelorium_key: ", 1)[1].splitlines()[0]
    assert reason == "8 bytes: this is a DES key: add --cipher des"
    os.chdir(folder.path)
    # The package's words for the cipher, as its users name it.
    with pytest.raises(pelorium.ActionError) as refused:
        pelorium.Action(key_file="demo.pelorium_key", cipher="aes-siv", columns=["v"])
    assert str(refused.value) == "key_file demo.pelorium_key: 8 bytes: this is a DES key: add cipher='des'"
    pelorium.Action(key_file="absent.pelorium_key", cipher="aes-siv", columns=["v"])


def test_defaults_are_the_contracts():
    p = pelorium.Action(key_file="k", columns=["v"]).parameters
    assert (p["jobIsToEncrypt"], p["prefixLength"], p["colNameForPrefix"], p["colNameForLength"]) == \
        (True, 3, "Prefix_", "Length_")


def test_load_errors(folder):
    with pytest.raises(pelorium.ActionError, match="cannot open the action file"):
        pelorium.Action.load(folder.path / "absent.xml")
    (folder.path / "bad.xml").write_text("<Other/>")
    with pytest.raises(pelorium.ActionError, match="no Encrypt element"):
        pelorium.Action.load(folder.path / "bad.xml")
    with pytest.raises(pelorium.ActionError):
        pelorium.Action(key_file="k", columns=["v"]).save(folder.path / "no such folder" / "a.xml")


@pytest.mark.parametrize("attributes", ["cipher='aes-gcm'", "cipher='aes-siv' sivContext='row'"])
def test_a_cipher_this_version_does_not_know_is_refused_at_load_as_the_run_refuses_it(folder, attributes):
    # Never loaded to be run as DES (whose key check then was blamed).
    (folder.path / "a.xml").write_text(f"<Encrypt version='2.51' {attributes} fileNameKey='demo.pelorium_key'>"
                                       "<column name='v'/></Encrypt>")
    _, status, err = folder.run("a.xml", b"v\nabc\n")
    with pytest.raises(pelorium.ActionError) as refused:
        pelorium.Action.load("a.xml")
    assert status == 2 and "pelorium run: " + str(refused.value) == err[0]


def test_help_shows_the_docstrings():
    import pydoc
    text = pydoc.render_doc(pelorium)
    for name in ("transform", "encrypt_values", "decrypt_values", "ActionError", "save", "load"):
        assert name in text
