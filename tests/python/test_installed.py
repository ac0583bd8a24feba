"""The package installed by `cmake --install` into prefixes of each kind,
imported by Debian's python3 in a fresh process, from another folder and
without the build's PYTHONPATH."""
import os
import subprocess
import sys

import pytest

BUILD = os.environ["PELORIUM_BUILD"]
# A small job in the fresh process: the package found under the prefix, its
# plug-in there too, a value encrypted.
JOB = """
import pathlib, pandas as pd, pelorium
key = pathlib.Path("k.pelorium_key")
key.write_bytes(bytes.fromhex("133457799BBCDFF1"))
out = pelorium.Action(columns=["v"], key_file=key).transform(pd.DataFrame({"v": ["abc"]}))
print(pelorium.__file__, pelorium.plugin_path(), out["v"][0])
"""


def install(prefix, **env):
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True, capture_output=True,
                   env={**os.environ, **env}, timeout=300)


def fresh(cwd, **env):
    base = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONUSERBASE")}
    done = subprocess.run([sys.executable, "-c", JOB], cwd=cwd, capture_output=True, text=True, timeout=120,
                          env={**base, **env})
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


@pytest.mark.parametrize("kind", ["home", "prefix"])
def test_imported_from_the_installed_prefix(tmp_path, kind):
    work = tmp_path / "work"
    work.mkdir()
    if kind == "home":
        home = tmp_path / "home"
        prefix = home / ".local"
        install(prefix, HOME=str(home))
        env = dict(HOME=str(home))
    else:
        prefix = tmp_path / "prefix"
        install(prefix, HOME=str(tmp_path))
        env = dict(HOME=str(tmp_path), PYTHONPATH=str(prefix / "lib/python3/dist-packages"))
    module, plugin, value = fresh(work, **env)
    assert module == str(prefix / "lib/python3/dist-packages/pelorium/__init__.py")
    assert plugin == str(prefix / "lib/pelorium/libEncrypt.so")
    assert value == "XBOp1fsopLY="


def test_usr_local_staged(tmp_path):
    stage = tmp_path / "stage"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr/local"], check=True, capture_output=True,
                   env={**os.environ, "DESTDIR": str(stage)}, timeout=300)
    import site
    local = [p for p in site.getsitepackages() if p.startswith("/usr/local/")][0]
    assert (stage / local.lstrip("/") / "pelorium.pth").is_file()
    assert (stage / "usr/local/lib/python3/dist-packages/pelorium/_layout.py").is_file()
