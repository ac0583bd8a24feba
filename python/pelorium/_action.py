"""The action: made from parameters or loaded from its file, saved, run."""
import os
import warnings

import numpy as np
import pandas as pd

from . import _frame, _native
from ._errors import ActionError, ActionWarning, labelled, raise_first_error
from ._layout import PLUGIN, PLUGIN_FROM_PACKAGE

# The parameters a new action has (the action's contract), by attribute name.
_DEFAULTS = _native.defaults()


def plugin_path():
    """The plug-in library the package loads (the build's, or the installed
    one beside the package)."""
    if PLUGIN:
        return PLUGIN
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), PLUGIN_FROM_PACKAGE))


def _warn(messages, stacklevel):
    """The native part's (level, text) messages of a load or save, as warnings."""
    for level, text in messages:
        warnings.warn(ActionWarning(text), stacklevel=stacklevel + 1)


def _handle(made, stacklevel):
    handle, error, messages = made
    _warn(messages, stacklevel + 1)
    if handle is None:
        raise ActionError(error)
    return handle


def _check_str(name, value):
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{name}: a str")


def _refuse(problem, key_text):
    """A new action's problem (text, about the key text, another cipher's
    key), as the native part words it: ActionError for another cipher's key
    (a run would use it with the wrong cipher), else ValueError."""
    if problem is None:
        return
    text, about_key_text, another_cipher = problem
    if about_key_text:
        text += _path_hint(key_text)
    raise (ActionError if another_cipher else ValueError)(text)


def _path_hint(text):
    """A key text that names a file: most likely a key file passed as a str."""
    if not (os.path.exists(text) or text.endswith(".pelorium_key")):
        return ""
    return (f"; {text!r} looks like the path of a key file: pass it as key_file= (or as "
            f"pathlib.Path({text!r}) to encrypt_values and decrypt_values, which take a str as the key's text)")


def _check_columns(columns):
    if isinstance(columns, (str, bytes)):
        raise TypeError("columns: a list of column names, not one name")
    columns = list(columns)
    for c in columns:
        if not isinstance(c, str):
            raise TypeError(f"columns: names are str, not {type(c).__name__}")
    return columns


def _check_prefix_length(prefix_length):
    if isinstance(prefix_length, bool) or not isinstance(prefix_length, int):
        raise TypeError("prefix_length: a whole number")


def _check_types(cipher, siv_context, key_string, prefix_length, prefix_name, length_name, key_check):
    """What Action(...) takes as Python types; the values are checked as
    `pelorium new` checks them (new_action_problem)."""
    for name, value in (("cipher", cipher), ("siv_context", siv_context), ("key_string", key_string)):
        _check_str(name, value)
    _check_prefix_length(prefix_length)
    for name, value in (("prefix_name", prefix_name), ("length_name", length_name)):
        if not isinstance(value, str):
            raise TypeError(f"{name}: a str")
    if key_check is not None and not isinstance(key_check, str):
        raise TypeError("key_check: a str of 6 hex digits")


class Action:
    # The file it was loaded from, as named: its label in a Flow.
    _name = None

    """The Encrypt action of pelorium: it replaces the text of chosen columns
    by the Base64 text of its DES-ECB encryption (or decrypts it back), and
    when encrypting may add, for each such column, a column with the first
    characters of the clear text and one with its length.

    The parameters are those of ``pelorium new``:

    encrypt        True to encrypt, False to decrypt
    columns        the names of the columns to process, in order
    key_file       a file holding the key's bytes (a relative path is taken
                   from the current folder; save() stores it relative to the
                   action file's folder)
    key_string     the key as Base64 text, or "${NAME}" to read it from the
                   environment variable NAME whenever the action runs
    prefix         add a column with the first prefix_length characters of
                   each value, named prefix_name + the column's name
    length         add a column with each value's length in UTF-16 code
                   units, named length_name + the column's name
    key_check      the key's check value (6 hex digits, as `pelorium key
                   check` prints it); by default that of the key when it can
                   be read now. A run whose key has another is refused.
    cipher         "des" (DES-ECB, the default: what every existing file
                   and peer reads) or "aes-siv" (AES-SIV, RFC 5297: a key of
                   32 or 64 bytes, every value authenticated)
    siv_context    with "aes-siv": "column" binds each value to its
                   column's name

    Exactly one of key_file and key_string is given; a key of another
    cipher's size (an AES-SIV key for DES) is refused with ActionError, and a
    prefix beside AES-SIV, clear text beside secret values, is warned of. An
    action saved by ``pelorium new`` or the editor is read with
    ``Action.load(path)``.
    """

    def __init__(self, *, encrypt=_DEFAULTS["jobIsToEncrypt"], columns=(), key_file=None, key_string=None,
                 prefix=_DEFAULTS["extractPrefix"], prefix_length=_DEFAULTS["prefixLength"],
                 prefix_name=_DEFAULTS["colNameForPrefix"], length=_DEFAULTS["extractLength"],
                 length_name=_DEFAULTS["colNameForLength"], key_check=None, cipher=_DEFAULTS["cipher"],
                 siv_context=_DEFAULTS["sivContext"]):
        _check_types(cipher, siv_context, key_string, prefix_length, prefix_name, length_name, key_check)
        values = dict(_DEFAULTS)
        values.update(
            jobIsToEncrypt=bool(encrypt), extractPrefix=bool(prefix), extractLength=bool(length),
            prefixLength=prefix_length, colNameForPrefix=prefix_name, colNameForLength=length_name,
            columnNames=_check_columns(columns), cipher=cipher, sivContext=siv_context)
        key_file = None if key_file is None else os.fspath(key_file)
        if key_file is not None:
            values.update(keyStorage=_native.KEY_IN_FILE, fileNameKey=os.path.abspath(key_file))
        else:
            values.update(keyStorage=_native.KEY_IN_TEXT, stringKey=key_string)
        _refuse(_native.new_action_problem(values, os.getcwd(), key_file, key_string, key_check), key_string)
        self._handle = _handle(_native.Action.make(values, os.getcwd(), plugin_path(), key_check), 2)
        # Clear text beside a cipher that keeps values secret: said, as pelorium new says it.
        said = _native.prefix_warning(values["cipher"] or _DEFAULTS["cipher"], prefix_length) \
            if encrypt and prefix else None
        if said is not None:
            warnings.warn(ActionWarning(f"{said} (prefix=True); leave it out unless they are meant to be read"),
                          stacklevel=2)

    @classmethod
    def load(cls, path):
        """The action saved in the file at path (by ``pelorium new``, the
        editor or save()); the names of files in it are taken from its folder.
        Raises ActionError when the file cannot be read, holds no action, or
        names a cipher this version does not know (as ``pelorium run``)."""
        action = cls.__new__(cls)
        action._handle = _handle(_native.Action.load(os.fspath(path), plugin_path()), 2)
        action._name = os.fspath(path)
        return action

    def save(self, path):
        """Writes the action to the file at path, as ``pelorium new`` writes
        it: the file is replaced only once the new one is complete, and is
        readable by its owner only when it holds the key itself. A key file
        named relative to the action's folder is named relative to the new
        file's. Raises ActionError when it cannot be written."""
        error = self._handle.save(os.fspath(path))
        if error is not None:
            raise ActionError(error)

    @property
    def parameters(self):
        """The parameters by the names of the action file's attributes
        (``columnNames`` the columns)."""
        return self._handle.values()

    def __repr__(self):
        p = self.parameters
        key = f"key_file={p['fileNameKey']!r}" if p["keyStorage"] == _native.KEY_IN_FILE else "key_string=..."
        extra = ""
        if p["jobIsToEncrypt"] and p["extractPrefix"]:
            extra += f", prefix=True, prefix_length={p['prefixLength']}"
        if p["jobIsToEncrypt"] and p["extractLength"]:
            extra += ", length=True"
        if p["cipher"] != _DEFAULTS["cipher"]:
            extra += f", cipher={p['cipher']!r}"
        return f"pelorium.Action(encrypt={p['jobIsToEncrypt']}, columns={p['columnNames']!r}, {key}{extra})"

    def transform(self, df, *, threads=None, strict=False):
        """A new DataFrame: df as ``pelorium run`` writes it after this action.

        The columns in the same order, the processed ones encrypted or
        decrypted, the prefix and length columns after them; the other
        columns are copied as they are. A text column is one of object dtype
        (str values; None, NaN or pd.NA missing), pandas' string dtype or a
        categorical of str. Missing values stay missing (None, or pd.NA in a
        string column), empty texts stay empty; a prefix or length of a
        missing or empty value is missing. Length columns are of dtype Int64.

        Rows are numbered from 0 in messages, as ``df.iloc`` counts. The
        action's warnings (at most 50 invalid-character warnings, as in a
        run, and the host's hint at a wrong key) go to the warnings module as
        ActionWarning, in the order a run writes them, and are kept in
        ``result.attrs["pelorium.warnings"]``. An error raises ActionError
        with the action's message; nothing is returned then. An action that
        stores its key's check value refuses another key before it starts,
        as a run does. A column to process that is not text is refused as a
        run refuses an int or float column.

        threads: how many threads work, 1 to 256 (default: every CPU this
        process may use); the result is the same whatever their number. The
        GIL is released while they work. Threads the system will not start
        give fewer, with one ActionWarning; an allocation that fails raises
        MemoryError.

        strict: as ``pelorium run --strict``, a value that decrypts to invalid
        characters raises ActionError (with its row) after its warning.

        A column to encrypt that df holds twice is refused (the action would
        leave the second in clear); when decrypting, the first is decrypted
        and a warning says so.
        """
        return self._transform(df, threads, strict=strict)

    def then(self, other):
        """The Flow of this action, then other (an Action or a Flow)."""
        from ._flow import Flow

        return Flow([self]).then(other)

    def _transform(self, df, threads, label=None, checked=False, decrypted=(), strict=False):
        if not isinstance(df, pd.DataFrame):
            raise TypeError(f"transform takes a pandas DataFrame, not {type(df).__name__}")
        names, kinds, arrays, missing = _frame.columns_of(df)
        try:
            out_names, columns, found = self._run(names, kinds, arrays, missing, len(df), threads, explain=True,
                                                  label=label, checked=checked, decrypted=decrypted, strict=strict)
        except ActionError as e:
            note = _frame.not_text_note(df, e.column, e.row)
            if note is not None:
                e.add_note(note)
            raise
        out = _frame.frame_of(df, out_names, columns)
        out.attrs["pelorium.warnings"] = found
        return out

    def _prepare_key(self, label=None, given_key=None, stacklevel=5):
        """As a run: the key read once, and another key than the action's
        refused before the table is read. Returns the warnings told then."""
        refusal, told_first = self._handle.prepare_key(given_key)
        if refusal is not None:
            raise ActionError(labelled(label, refusal), action=label)
        first = [ActionWarning(labelled(label, text), action=label) for text in told_first]
        for w in first:
            warnings.warn(w, stacklevel=stacklevel)
        return first

    def _run(self, names, kinds, arrays, missing, rows, threads, explain, given_key=None, label=None,
             checked=False, decrypted=(), strict=False):
        """The native run; its warnings warned (before its error, as a run
        prints them). explain: the host's lines after an error become its
        notes (where the value is, the table's columns, ...)."""
        if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int)
                                    or not 1 <= threads <= _native.MAX_THREADS):
            raise ValueError(f"threads: a whole number from 1 to {_native.MAX_THREADS}")
        # A flow's actions had their keys read before the first one ran.
        first = [] if checked else self._prepare_key(label, given_key)
        out_names, columns, messages, stopped, told, notes = self._handle.run(
            names, kinds, arrays, missing, pd.NA, None, rows, threads or 0, list(decrypted), bool(strict))
        found = [ActionWarning(labelled(label, text), row, action=label) for text, row in told]
        for w in found:
            warnings.warn(w, stacklevel=4)
        if stopped:
            try:
                raise_first_error(messages)
            except ActionError as e:
                for note in notes if explain else ():
                    e.add_note(note)
                if label:
                    e.args = (labelled(label, e.message),)
                    e.message, e.action = e.args[0], label
                raise
        return out_names, columns, first + found


def _values_array(values):
    if isinstance(values, pd.Series):
        return np.asarray(values.array, dtype=object) if isinstance(values.dtype, pd.StringDtype) \
            else values.to_numpy(dtype=object)
    if isinstance(values, np.ndarray) and values.ndim == 1 and values.dtype == object:
        return values
    items = values if isinstance(values, (list, tuple)) else list(values)
    array = np.empty(len(items), dtype=object)
    array[:] = items
    return array


def _values_action(key, encrypt, cipher):
    """The action of encrypt_values and decrypt_values, and the key its run
    is given: the caller's bytes or Base64 text go to the native code as they
    are (no other str is made of them); a key file is read by the run."""
    if isinstance(key, os.PathLike):
        return Action(encrypt=encrypt, columns=["value"], cipher=cipher, key_file=key), None
    if not isinstance(key, (bytes, bytearray, memoryview, str)):
        raise TypeError("key: the key's bytes, its Base64 text (str) or the path of a key file (os.PathLike)")
    _check_str("cipher", cipher)
    _refuse(_native.values_key_problem(cipher, key if isinstance(key, str) else None), key)
    values = dict(_DEFAULTS)
    values.update(jobIsToEncrypt=bool(encrypt), columnNames=["value"], cipher=cipher or _DEFAULTS["cipher"],
                  keyStorage=_native.KEY_IN_TEXT, stringKey="")
    action = Action.__new__(Action)
    action._handle = _handle(_native.Action.make(values, os.getcwd(), plugin_path(), None), 3)
    return action, key


def _values(values, key, encrypt, threads, cipher, strict=False):
    array = _values_array(values)
    action, given = _values_action(key, encrypt, cipher)
    _, columns, _ = action._run(["value"], [_frame.TEXT], [array], [None], len(array), threads, explain=False,
                                given_key=given, strict=strict)
    return columns[0][1].tolist() if columns[0][0] == "text" else list(array)


def encrypt_values(values, key, *, cipher=_DEFAULTS["cipher"], threads=None):
    """The encrypted texts of values (any iterable of str and None: a list, a
    pandas Series), as a list: each str becomes the Base64 text of its DES-ECB
    encryption, exactly as the action writes it; None and empty texts stay as
    they are (NaN and pd.NA become None).

    key: the key's 8 (or 24) bytes, its Base64 text as a str, or the path of
    a key file as an os.PathLike (pathlib.Path); with cipher="aes-siv" an
    AES-SIV key of 32 or 64 bytes (no associated data). Bytes (a bytearray
    may be overwritten afterwards) and a text are copied only into key
    memory, and no copy of the key stays in the process once the call
    returns.
    """
    return _values(values, key, True, threads, cipher)


def decrypt_values(values, key, *, cipher=_DEFAULTS["cipher"], threads=None, strict=False):
    """The clear texts of values encrypted by the action (any iterable of str
    and None), as a list; the key as for encrypt_values. Values that decrypt
    to invalid characters warn (ActionWarning, at most 50), and with strict
    raise ActionError at the first of them; a value that is not Base64 raises
    ActionError (with AES-SIV also a value that is not authentic under the
    key)."""
    return _values(values, key, False, threads, cipher, strict)
