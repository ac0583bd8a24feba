"""Actions one after the other on a DataFrame, as `pelorium run A.xml --then
B.xml` runs them on a table."""
import re

import pandas as pd

from ._action import Action
from ._native import FLOW_LABEL_TWICE


def _labels(actions):
    """What each action's messages start with, as a run names the actions of
    a flow: the file it was loaded from (else its place), and for a name
    given twice its place too; nothing for a flow of one."""
    if len(actions) < 2:
        return [None] * len(actions)
    names = [a._name or f"action {k + 1}" for k, a in enumerate(actions)]
    return [re.sub(r"%([12])", lambda m, n=n, k=k: n if m.group(1) == "1" else str(k + 1), FLOW_LABEL_TWICE)
            if names.count(n) > 1 else n for k, n in enumerate(names)]


def _read_back(df, table, action):
    """df as the next action of a run gets it: the table the one before
    wrote, read back, where the columns an action added are text. A length
    column (Int64) that the action processes becomes its digits, a missing
    one missing; what it does not read stays as it is."""
    names = [c for c in action.parameters["columnNames"]
             if c not in table and list(df.columns).count(c) == 1 and str(df[c].dtype) == "Int64"]
    if not names:
        return df
    out = df.copy(deep=False)
    for c in names:
        out[c] = pd.Series([None if pd.isna(v) else str(v) for v in df[c]], index=df.index, dtype=object)
    return out


class Flow:
    """Actions one after the other: ``Flow([a, b]).transform(df)`` is
    ``b.transform(a.transform(df))``, as ``pelorium run A.xml --then B.xml``
    runs the two (``a.then(b)`` makes the same flow), except that a column an
    earlier action added reaches a later one as text, as the run reads it
    back: a length column as its digits.

    Every action's key is compared with its stored check value before the
    first transform starts. Each action's messages start with its label: the
    file it was loaded from, or its place ("action 2"); ``ActionWarning`` and
    ``ActionError`` carry it as ``.action``. The first error ends the flow:
    nothing is returned. The clear text between two actions stays in this
    process, in a DataFrame dropped once the next action is done with it.
    """

    def __init__(self, actions):
        actions = list(actions)
        if not actions:
            raise ValueError("a flow needs an action")
        for a in actions:
            if not isinstance(a, Action):
                raise TypeError(f"a flow's actions are pelorium.Action, not {type(a).__name__}")
        self._actions = actions

    @property
    def actions(self):
        return tuple(self._actions)

    def then(self, other):
        """A new flow: these actions, then other (an Action or a Flow)."""
        return Flow(self._actions + (list(other.actions) if isinstance(other, Flow) else [other]))

    def __repr__(self):
        return f"pelorium.Flow({self._actions!r})"

    def transform(self, df, *, threads=None):
        """The DataFrame the last action makes of what the ones before made of
        df; threads as for Action.transform. ``result.attrs["pelorium.warnings"]``
        holds every action's warnings, action by action."""
        if not isinstance(df, pd.DataFrame):
            raise TypeError(f"transform takes a pandas DataFrame, not {type(df).__name__}")
        labels = _labels(self._actions)
        found, decrypted = [], []
        for action, label in zip(self._actions, labels):
            found += action._prepare_key(label, stacklevel=3)
        out = df
        table = set(df.columns)
        for action, label in zip(self._actions, labels):
            out = action._transform(_read_back(out, table, action), threads, label=label, checked=True,
                                    decrypted=decrypted)
            found += out.attrs["pelorium.warnings"]
            p = action.parameters
            if not p["jobIsToEncrypt"]:
                decrypted += p["columnNames"]
        out.attrs["pelorium.warnings"] = found
        return out
