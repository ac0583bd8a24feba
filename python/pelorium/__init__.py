"""pelorium's Encrypt action on pandas DataFrames, with the bytes of a run.

The module runs the plug-in's own code (the action's batch path, on every
CPU, without the GIL), so a DataFrame comes out exactly as ``pelorium run``
writes the same table::

    import pandas as pd
    import pelorium

    action = pelorium.Action(columns=["name", "email"], key_file="demo.pelorium_key",
                             prefix=True, length=True)
    encrypted = action.transform(df)
    clear = pelorium.Action.load("decrypt.xml").transform(encrypted)
    moved = pelorium.Action.load("dec.xml").then(pelorium.Action.load("siv.xml")).transform(df)
    ids = pelorium.encrypt_values(["a@example.org", None], pathlib.Path("demo.pelorium_key"))

Action         the action: made from parameters, loaded, saved, run on a DataFrame
Flow           actions one after the other, as `pelorium run A.xml --then B.xml`
encrypt_values, decrypt_values
               the same on a list or Series of texts
ActionError    the action stopped (its message, the row and column it names)
ActionWarning  a warning of the action
"""
from ._action import Action, decrypt_values, encrypt_values, plugin_path
from ._errors import ActionError, ActionWarning
from ._flow import Flow
from ._native import version as __version__

__all__ = ["Action", "ActionError", "ActionWarning", "Flow", "encrypt_values", "decrypt_values", "plugin_path"]
