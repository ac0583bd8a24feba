"""The README's recipe for two hosts ("Two hosts with Dask"), run as it stands
on hosts in network namespaces (netns.py): a (10.0.0.1: the scheduler and
workers), b (10.0.0.2: workers), c (10.0.0.3: the client) on one bridge, and
l (its loopback alone). pelorium is installed from BUILD into a fresh prefix
that Debian's python3 does not read; the share is a folder given here (the
recipe's /data); the certificates are made by the recipe's openssl commands.
For the cluster test and the cluster benchmark.

    with Recipe(build, readme, folder, cpus={"a": "0,1", "b": "2,3"}) as cluster:
        cluster.run("c", cluster.job_argv(share))
"""
import os
import re
import shlex
import subprocess

import netns

ADDRESSES = {"a": "10.0.0.1", "b": "10.0.0.2", "c": "10.0.0.3", "l": None}
WORKER_HOSTS = ("a", "b")
_TLS_OPTIONS = ("--scheduler", "--tls-ca-file", "--tls-cert", "--tls-key")


def commands(readme):
    """The commands of the README's block, by the host its comments name
    ("once", "a", "b", "anywhere"), continued lines joined."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    block = text[text.index("### Two hosts with Dask"):]
    block = block[block.index("```sh\n") + 6:]
    block = block[:block.index("```")]
    found, host = {}, None
    for line in block.replace("\\\n", " ").splitlines():
        line = line.strip()
        if line.startswith("#"):
            host = re.match(r"#\s*(\w+)", line).group(1)
        elif line:
            found.setdefault(host, []).append(" ".join(line.split()))
    return found


def cpu_sets(per_host):
    """per_host CPUs for each worker host, apart where there are enough."""
    cpus = sorted(os.sched_getaffinity(0))
    return {h: ",".join(str(cpus[(per_host * i + k) % len(cpus)]) for k in range(per_host))
            for i, h in enumerate(WORKER_HOSTS)}


class Recipe:
    def __init__(self, build, readme, folder, cpus, workers=None):
        """workers: the worker processes the recipe starts (its $(nproc) on
        each worker host: the CPUs cpus gives it)."""
        self.build, self.folder, self.cpus = build, folder, cpus
        self.expected = workers or sum(len(cpus[h].split(",")) for h in WORKER_HOSTS)
        self.commands = commands(readme)
        self.certs = os.path.join(folder, "certs")
        self.prefix = os.path.join(folder, "prefix")
        home = os.path.join(folder, "home")
        self.env = {"PATH": f"{self.prefix}/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": home, "LC_ALL": "C.UTF-8"}
        self.hosts = None

    def __enter__(self):
        for name in ("home", "certs", "logs"):
            os.makedirs(os.path.join(self.folder, name), exist_ok=True)
        subprocess.run(["cmake", "--install", self.build, "--prefix", self.prefix], check=True, capture_output=True,
                       env=dict(os.environ, HOME=self.env["HOME"]))
        for command in self.commands["once"]:
            subprocess.run(["bash", "-c", command], cwd=self.certs, env=self.env, check=True, capture_output=True,
                           timeout=120)
        self.hosts = netns.Hosts(ADDRESSES, cpus=self.cpus).__enter__()
        try:
            for host in WORKER_HOSTS:
                for index, command in enumerate(self.commands[host]):
                    with open(os.path.join(self.folder, "logs", f"{host}{index}.txt"), "w") as log:
                        self.start(host, ["bash", "-c", command], stdout=log, stderr=subprocess.STDOUT)
            self.wait_for_workers()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.hosts is not None:
            hosts, self.hosts = self.hosts, None
            hosts.close()

    def wait_for_workers(self):
        """Until the scheduler has every worker of the recipe."""
        wait = ("from distributed import Client; from distributed.security import Security\n"
                "s = Security(tls_ca_file='ca.pem', tls_client_cert='node.pem', tls_client_key='node.key', "
                "require_encryption=True)\n"
                f"c = Client('tls://10.0.0.1:8786', security=s, timeout=60); c.wait_for_workers({self.expected}, "
                "timeout=90)\n")
        self.run("c", ["python3", "-c", wait], timeout=150, check=True)

    def start(self, host, argv, **options):
        return self.hosts.start(host, argv, cwd=self.certs, env=self.env, **options)

    def run(self, host, argv, timeout=300, **options):
        return self.hosts.run(host, argv, cwd=self.certs, env=self.env, timeout=timeout, **options)

    def job_argv(self, share, *more, files=None, local=False):
        """The recipe's job on share (its /data), its files renamed as files
        says, with more options; local: without the scheduler and TLS options."""
        (command,) = self.commands["anywhere"]
        argv = []
        for word in shlex.split(command):
            if word.startswith("/data/"):
                name = word[len("/data/"):]
                word = os.path.join(share, (files or {}).get(name, name))
            argv.append(word)
        if local:
            # Each of those options and its value.
            argv = [w for i, w in enumerate(argv) if w not in _TLS_OPTIONS and argv[i - 1] not in _TLS_OPTIONS]
        return argv + list(more)
