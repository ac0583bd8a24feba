"""The tables and actions of the Dask tests: mixed scripts, missing and
empty values, and quoted line breaks where a part's size would cut them."""

# Under this key "abc" encrypts to XBOp1fsopLY=; AAAAAAAAAAA= decrypts to bytes
# that are not UTF-8 (a warning) and @@@@ is not Base64 (an error).
DEMO_KEY = bytes.fromhex("133457799BBCDFF1")
INVALID = "AAAAAAAAAAA="
NOT_BASE64 = "@@@@"

NAMES = ["Zoë Łukasiewicz", "Дмитрий Иванов", "Αλέξης Παπαδόπουλος", "田中 美咲", "محمد الحسن",
         "👩‍💻 coder", "José", "Søren Ødegaard"]


def field(value):
    """A CSV field as the tests write it: None missing, text quoted."""
    if value is None:
        return ""
    return '"' + value.replace('"', '""') + '"'


def table(header, rows, bom=False):
    """CSV bytes; rows alternate LF and CR LF line ends."""
    out = ("\ufeff" if bom else "") + ",".join(header) + "\r\n"
    for i, row in enumerate(rows):
        out += ",".join(field(v) for v in row) + ("\n" if i % 2 else "\r\n")
    return out.encode("utf-8")


def action(encrypt, columns, extra=""):
    xml = (f"<Encrypt version='2.51' jobIsToEncrypt='{1 if encrypt else 0}' fileNameKey='demo.pelorium_key' "
           f"{extra}>\n")
    xml += "".join(f"  <column name='{c}'/>\n" for c in columns)
    return xml + "</Encrypt>\n"


def mixed_rows(count):
    """Mixed scripts, missing (None) and empty values, and notes whose line
    breaks, quotes and commas sit where a part's size would cut them."""
    rows = []
    for i in range(count):
        name = None if i % 11 == 4 else "" if i % 13 == 6 else NAMES[i % len(NAMES)]
        note = None if i % 7 == 3 else ("x" * (i % 37) + '\n"quoted", line\r\n' + "y" * (i % 23))
        rows.append([str(i), name, note, NAMES[(i * 3) % len(NAMES)]])
    return rows
