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
