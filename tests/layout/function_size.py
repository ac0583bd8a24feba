"""No function of the product is longer than a screen: every C++ and Python
function of the layers' folders, from the line where it starts to the line
where it ends, has at most LIMIT lines. Generated code lies in the build
folder and tables are data, not functions: neither is looked at.

    function_size.py CTAGS ROOT [FOLDER...]    the product (or the folders)
    function_size.py CTAGS --self-test          the check finds what it must

The functions that are still longer, each waiting for its cut, are named in
long_functions.txt beside this script; one named there that is no longer
long fails the check too, so that the list only shrinks.

Functions are found by Universal Ctags (its C++ and Python parsers, with
each definition's end line)."""
import json
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from layers import Layers  # noqa: E402

LIMIT = 60
HERE = os.path.dirname(os.path.abspath(__file__))


def product():
    """The folders of the product: its layers (layers.txt), not the tests,
    benchmarks and fuzz targets outside them."""
    return list(Layers(os.path.join(HERE, "layers.txt")).below)


def functions(ctags, root, folders):
    """(path, line, end, name) of every function definition below the folders."""
    out = subprocess.run(
        [ctags, "-R", "--languages=C++,Python", "--kinds-C++=f", "--kinds-Python=fmc", "--fields=+nesK",
         "--output-format=json", "-f", "-"] + folders,
        cwd=root, check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        tag = json.loads(line)
        # Python's classes are asked for only so that methods are named with them.
        if tag.get("_type") == "tag" and tag["kind"] != "class":
            yield tag["path"], tag["line"], tag.get("end", tag["line"]), qualified(tag)


def qualified(tag):
    """The function's name with its class or namespace, anonymous ones (and
    lambdas) left out."""
    parts = tag.get("scope", "").replace(".", "::").split("::") + [tag["name"]]
    return "::".join(p for p in parts if p and not p.startswith("__anon")) or "(a lambda)"


def too_long(ctags, root, folders):
    found = list(functions(ctags, root, folders))
    if not found:
        raise SystemExit(f"no function found below {', '.join(folders)}: the check would see nothing")
    return sorted((end - line + 1, f"{path}:{line}", name) for path, line, end, name in found
                  if end - line + 1 > LIMIT)


def still_long():
    """The (path, name) pairs of long_functions.txt."""
    with open(os.path.join(HERE, "long_functions.txt")) as f:
        rows = [line.split() for line in f if line.strip() and not line.startswith("#")]
    return {(row[0], row[1]) for row in rows}


def check(ctags, root, folders, waiting):
    """Names each function over the limit that is not waiting for its cut,
    and each waiting one that is no longer over it."""
    failed = False
    found = set()
    for lines, where, name in too_long(ctags, root, folders):
        path = where.rsplit(":", 1)[0]
        found.add((path, name))
        if (path, name) not in waiting:
            print(f"{where}: {name} has {lines} lines (at most {LIMIT})")
            failed = True
    for path, name in sorted(waiting - found):
        print(f"long_functions.txt: {path} {name} is no longer over {LIMIT} lines: take it off the list")
        failed = True
    return 1 if failed else 0


def fixture(folder, name, text):
    os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)


def self_test(ctags):
    """A function of LIMIT + 1 lines is named, one of LIMIT is not, in C++
    (free, member, in a namespace) and in Python (function, method)."""
    def cpp(name, lines):
        return f"int {name}(int a) {{\n" + "    a += 1;\n" * (lines - 2) + "}\n"

    def py(name, lines, indent=""):
        return f"{indent}def {name}(a):\n" + f"{indent}    a += 1\n" * (lines - 1)

    with tempfile.TemporaryDirectory() as root:
        fixture(root, "a/free.cpp", cpp("fits", LIMIT) + cpp("tooLong", LIMIT + 1))
        fixture(root, "a/member.h", "namespace n {\nstruct S {\n" + cpp("tooLongMember", LIMIT + 1) + "};\n}\n")
        fixture(root, "b/mod.py", py("fits", LIMIT) + py("too_long", LIMIT + 1)
                + "class C:\n" + py("too_long_method", LIMIT + 1, "    "))
        named = {name for _, _, name in too_long(ctags, root, ["a", "b"])}
        # Listed as waiting, the long ones pass; a listed one that fits does not.
        waiting = {(where.rsplit(":", 1)[0], name) for _, where, name in too_long(ctags, root, ["a", "b"])}
        listed = check(ctags, root, ["a", "b"], waiting)
        stale = check(ctags, root, ["a", "b"], waiting | {("a/free.cpp", "fits")})
    expected = {"tooLong", "n::S::tooLongMember", "too_long", "C::too_long_method"}
    if named != expected:
        print(f"the check named {sorted(named)}, not {sorted(expected)}")
        return 1
    if (listed, stale) != (0, 1):
        print(f"with the long ones listed the check gave {listed} (not 0), with a short one too {stale} (not 1)")
        return 1
    return 0


def main(argv):
    if len(argv) == 3 and argv[2] == "--self-test":
        return self_test(argv[1])
    if len(argv) < 3:
        print(__doc__)
        return 2
    if argv[3:]:
        return check(argv[1], argv[2], argv[3:], set())
    return check(argv[1], argv[2], product(), still_long())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
