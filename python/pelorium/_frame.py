"""A DataFrame's columns as the native part takes them, and its result as a
new DataFrame."""
import numpy as np
import pandas as pd
from pandas.api import types as ptypes

# The kinds of input columns (ColumnRun.h: InputColumn::Kind).
TEXT, INT, FLOAT, OTHER = 0, 1, 2, 3


def _is_string_dtype(dtype):
    return isinstance(dtype, pd.StringDtype)


def column_of(series):
    """(kind, object array or None, missing value of the output)."""
    dtype = series.dtype
    if _is_string_dtype(dtype):
        return TEXT, np.asarray(series.array, dtype=object), pd.NA
    if dtype == object:
        return TEXT, series.to_numpy(dtype=object, copy=False), None
    if isinstance(dtype, pd.CategoricalDtype) and ptypes.is_object_dtype(dtype.categories.dtype):
        return TEXT, np.asarray(series, dtype=object), None
    if ptypes.is_bool_dtype(dtype):
        return OTHER, None, None
    if ptypes.is_integer_dtype(dtype):
        return INT, None, None
    if ptypes.is_float_dtype(dtype):
        return FLOAT, None, None
    return OTHER, None, None


def columns_of(df):
    """The native part's view of df: names, kinds, arrays and missing values."""
    names, kinds, arrays, missing = [], [], [], []
    for j in range(df.shape[1]):
        kind, values, absent = column_of(df.iloc[:, j])
        names.append(str(df.columns[j]))
        kinds.append(kind)
        arrays.append(values)
        missing.append(absent)
    return names, kinds, arrays, missing


def not_text_note(df, column, row):
    """How to make the column text, when the action refused it for not being
    text (its dtype, or the value at row); None for any other error. The
    value itself is never shown: it may be what is to be encrypted."""
    names = [str(c) for c in df.columns]
    if column not in names:
        return None
    series = df.iloc[:, names.index(column)]
    kind, values, _ = column_of(series)
    convert = (f'df[{column!r}].astype("string") makes it text and keeps missing values missing '
               f"(astype(str) would make them the text 'nan')")
    if kind != TEXT:
        return (f"column {column!r} is {series.dtype}, not text: read it as text with pd.read_csv(..., dtype=str), "
                f"which keeps its values as written (as numbers they lose leading zeros and floats gain '.0'); "
                f"or here {convert}")
    if row is None or not 0 <= row < len(values) or isinstance(values[row], str):
        return None
    return (f"row {row} of column {column!r} holds a value of type {type(values[row]).__name__}, the first that is not "
            f"text: {convert}, or read the table with dtype=str")


def _text_array(values, string):
    return pd.arrays.StringArray(values) if string else values


def frame_of(df, names, columns):
    """The new DataFrame: the input's columns the action left alone copied
    (their objects shared, as DataFrame.copy shares them), the others new."""
    width = df.shape[1]
    read = [j for j in range(min(width, len(columns))) if columns[j][0] != "input"]
    all_string = bool(read) and all(_is_string_dtype(df.dtypes.iloc[j]) for j in read)
    data = {}
    labels = []
    for j, column in enumerate(columns):
        kind = column[0]
        if kind == "input":
            data[j] = df.iloc[:, column[1]].array.copy()
        elif kind == "text":
            string = _is_string_dtype(df.dtypes.iloc[j]) if j < width else all_string
            data[j] = _text_array(column[1], string)
        elif kind == "int":
            data[j] = pd.arrays.IntegerArray(column[1], column[2])
        else:
            data[j] = pd.arrays.FloatingArray(column[1], column[2])
        labels.append(df.columns[j] if j < width else names[j])
    out = pd.DataFrame(data, index=df.index, copy=False)
    out.columns = pd.Index(labels, dtype=object) if labels else out.columns
    out.attrs.update(df.attrs)
    return out
