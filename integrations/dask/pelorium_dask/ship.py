"""The package sent to the workers with the job: a worker started by any
python3 (`dask worker`) runs the parts without pelorium_dask on its path,
and every worker runs the client's version of it."""
import hashlib
import io
import os
import sys
import tempfile
import zipfile

# Written by the install for the installed package alone: paths from there.
_LEFT_OUT = {"_layout.py"}


def _package_files():
    """(name in the zip, path) of the package's files: of every folder of its
    path (a build keeps the modules it makes in a folder of its own), the
    first folder's where two have one."""
    files = {}
    for folder in sys.modules[__package__].__path__:
        for top, dirs, names in os.walk(folder):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__")
            for name in sorted(names):
                if name in _LEFT_OUT or name.endswith((".pyc", ".pyo")):
                    continue
                path = os.path.join(top, name)
                files.setdefault(os.path.join(__package__, os.path.relpath(path, folder)), path)
    return sorted(files.items())


def package_zip():
    """(name, bytes): the package's files in a zip that Python imports from;
    the name holds a digest of them, so that a worker that has one version
    never takes another for it."""
    files = _package_files()
    digest = hashlib.sha256()
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, path in files:
            with open(path, "rb") as f:
                content = f.read()
            digest.update(name.encode() + b"\0" + len(content).to_bytes(8, "little") + content)
            # A fixed time: the same files give the same bytes.
            archive.writestr(zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0)), content,
                             zipfile.ZIP_DEFLATED)
    return f"pelorium_dask-{digest.hexdigest()[:16]}.zip", data.getvalue()


def send_package(client):
    """Makes the package importable on every worker of client's cluster, those
    that join later included (a worker plugin the scheduler keeps: a worker
    a nanny restarts gets it too)."""
    from distributed.diagnostics.plugin import UploadFile

    name, data = package_zip()
    # A cluster that got this version from an earlier job has it on every
    # worker; sending it again would have each import it once more.
    def sent(dask_scheduler=None):  # on the scheduler, which need not have this package: by value
        return name in getattr(dask_scheduler, "worker_plugins", {})

    if client.run_on_scheduler(sent):
        return
    with tempfile.TemporaryDirectory(prefix="pelorium-dask-") as folder:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        plugin = UploadFile(path)
    # One name per version: the scheduler keeps one plugin for it, however
    # many jobs send it.
    client.register_worker_plugin(plugin, name=name)

