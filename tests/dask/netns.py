"""Hosts in network namespaces on one machine, for the cluster test and the
cluster benchmark: each host a namespace with its loopback and one address
on a bridge, the bridge in a namespace of its own, so that nothing of it is
seen outside (no interface, address or route of the machine's own changes).

    with Hosts({"a": "10.0.0.1", "b": "10.0.0.2"}) as hosts:
        process = hosts.start("a", ["dask", "scheduler", ...])
        hosts.run("b", ["ss", "-ltn"])

Every process started here gets a session of its own; leaving the block
kills them, then every process still in the namespaces, then removes the
namespaces, also when the block failed. The names hold this process's id:
namespaces of a run that died without cleaning up are removed by the next."""
import os
import re
import signal
import subprocess
import time

_PREFIX = "pdask"
_SUBNET = 24


def unavailable():
    """Why namespaces cannot be made here, or None."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    probe = f"{_PREFIX}{os.getpid()}-probe"
    done = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if done.returncode != 0:
        return f"ip netns add: {done.stderr.strip() or done.returncode}"
    try:
        done = subprocess.run(["ip", "netns", "exec", probe, "true"], capture_output=True, text=True)
        if done.returncode != 0:
            return f"ip netns exec: {done.stderr.strip() or done.returncode}"
    finally:
        subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], capture_output=True, text=True, check=check)


def _kill_all_in(namespace):
    """Kills every process in the namespace; True when none is left."""
    for _ in range(50):
        pids = [int(p) for p in _ip("netns", "pids", namespace, check=False).stdout.split()]
        if not pids:
            return True
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)
    return False


def remove_stale():
    """Namespaces of earlier runs whose process is gone."""
    for line in _ip("netns", "list", check=False).stdout.splitlines():
        name = line.split()[0] if line.split() else ""
        match = re.fullmatch(rf"{_PREFIX}(\d+)-[a-z0-9]+", name)
        if match and not _alive(int(match.group(1))):
            _kill_all_in(name)
            _ip("netns", "del", name, check=False)


class Hosts:
    def __init__(self, addresses, cpus=None):
        """addresses: host name -> its address on the bridge, or None for a
        host with its loopback alone. cpus: host name -> the CPUs its
        processes run on (taskset), so that nproc on each is what the host has."""
        self.addresses = dict(addresses)
        self.cpus = dict(cpus or {})
        self.tag = f"{_PREFIX}{os.getpid()}"
        self.switch = f"{self.tag}-sw"
        self.made = []
        self.processes = []

    def namespace(self, host):
        return f"{self.tag}-{host}"

    def __enter__(self):
        remove_stale()
        try:
            self._make()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _add(self, namespace):
        _ip("netns", "add", namespace)
        self.made.append(namespace)
        _ip("-n", namespace, "link", "set", "lo", "up")

    def _make(self):
        self._add(self.switch)
        _ip("-n", self.switch, "link", "add", "br0", "type", "bridge")
        _ip("-n", self.switch, "link", "set", "br0", "up")
        for index, (host, address) in enumerate(self.addresses.items()):
            namespace = self.namespace(host)
            self._add(namespace)
            if address is None:
                continue
            port = f"p{index}"
            _ip("-n", self.switch, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", namespace)
            _ip("-n", self.switch, "link", "set", port, "master", "br0", "up")
            _ip("-n", namespace, "addr", "add", f"{address}/{_SUBNET}", "dev", "eth0")
            _ip("-n", namespace, "link", "set", "eth0", "up")

    def command(self, host, argv):
        """argv run on host (in its namespace, on its CPUs)."""
        prefix = ["ip", "netns", "exec", self.namespace(host)]
        if host in self.cpus:
            prefix += ["taskset", "-c", self.cpus[host]]
        return prefix + list(argv)

    def start(self, host, argv, **options):
        """A process on host, in a session of its own; killed at the end."""
        process = subprocess.Popen(self.command(host, argv), start_new_session=True, **options)
        self.processes.append(process)
        return process

    def run(self, host, argv, timeout=120, **options):
        options.setdefault("capture_output", True)
        return subprocess.run(self.command(host, argv), timeout=timeout, start_new_session=True, **options)

    def pids(self, host):
        return [int(p) for p in _ip("netns", "pids", self.namespace(host), check=False).stdout.split()]

    def listening(self, host):
        """The addresses TCP sockets listen on in host's namespace, as ss prints them."""
        out = self.run(host, ["ss", "-ltnH"], text=True).stdout
        return [line.split()[3] for line in out.splitlines() if line.split()]

    def close(self):
        for process in self.processes:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        self.processes = []
        left = []
        for namespace in reversed(self.made):
            if not _kill_all_in(namespace):
                left.append(namespace)
            _ip("netns", "del", namespace, check=False)
        self.made = []
        if left:
            raise RuntimeError(f"processes left in {', '.join(left)}")
