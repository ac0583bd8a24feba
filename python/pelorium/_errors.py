"""What the action says: the error that stops it and its warnings."""


class ActionError(Exception):
    """The action stopped, or its file could not be read or written.

    ``str(error)`` is the action's message as ``pelorium run`` writes it.
    ``row`` is the row it names, counted from 0 as ``DataFrame.iloc``
    counts (None when it names none), ``column`` the column and ``path`` the
    key file it names (or None); ``action`` in a Flow the label of the
    action that says it, which starts the message (or None).
    """

    def __init__(self, message, row=None, column=None, path=None, action=None):
        super().__init__(message)
        self.message = message
        self.row = row
        self.column = column
        self.path = path
        self.action = action


class ActionWarning(UserWarning):
    """A warning of the action (``str(warning)`` its message as a run writes
    it), or the host's hint after them. ``row`` is the row it names (from 0,
    as ``DataFrame.iloc`` counts) or None; ``action`` as for ActionError."""

    def __init__(self, message, row=None, action=None):
        super().__init__(message)
        self.message = message
        self.row = row
        self.action = action


def raise_first_error(messages):
    """Raises the first error among the native part's messages
    (level, text, row, column, path)."""
    for level, text, row, column, path in messages:
        if level == 1:
            raise ActionError(text, row=row, column=column, path=path)
    raise ActionError("the action stopped the run")


def labelled(label, text):
    """text of the action labelled so, as a flow's lines are (none: as it is)."""
    return f"{label}: {text}" if label else text
