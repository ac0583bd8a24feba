"""The Dask cluster a job runs on: one inside this process, or the one a
client reaches; how many parts it runs at once on each host; its parts as
tasks there; whether its scheduler is still there."""
import os

from .errors import PeloriumError
from .part import PartResult, check_worker, run_part
from .stop import JobStop


def cpus():
    return len(os.sched_getaffinity(0))


def local_parts_at_once(cpus_here):
    """Parts at once on a cluster of this machine: few, each run on a share
    of the cores (a run's own threads cost less than a process per core)."""
    return max(1, min(4, cpus_here // 4))


def local_cluster(workers=None, **options):
    """A cluster inside this process: one worker of `workers` threads (parts
    at once; default: a few), reached in memory. Nothing of it listens on a
    network: its scheduler and worker speak through this process's memory,
    and the HTTP servers Dask starts anyway are bound to 127.0.0.1 and closed
    as soon as they are up. Returns (cluster, client)."""
    import logging

    from distributed import Client, LocalCluster

    workers = workers or local_parts_at_once(cpus())
    settings = dict(n_workers=1, threads_per_worker=workers, processes=False, dashboard_address="127.0.0.1:0",
                    worker_dashboard_address="127.0.0.1:0", silence_logs=logging.ERROR)
    settings.update(options)
    cluster = LocalCluster(**settings)
    try:
        for server in [cluster.scheduler, *cluster.workers.values()]:
            http = getattr(server, "http_server", None)
            if http is not None and not settings["processes"]:
                http.stop()
        client = Client(cluster)
    except BaseException:
        cluster.close()
        raise
    return cluster, client


def slots_by_host(client, wait_seconds):
    """The parts the cluster runs at once, by host address: its workers'
    threads. Waits up to wait_seconds for a first worker."""
    from distributed.comm import get_address_host

    workers = client.scheduler_info()["workers"]
    if not workers:
        try:
            client.wait_for_workers(1, timeout=wait_seconds)
        except TimeoutError:
            raise PeloriumError(f"pelorium-dask: the scheduler at {address(client)} has no workers "
                                f"(waited {wait_seconds:g} s)\n", 2) from None
        workers = client.scheduler_info()["workers"]
    slots = {}
    for worker, info in workers.items():
        host = info.get("host") or get_address_host(worker)
        slots[host] = slots.get(host, 0) + max(1, int(info.get("nthreads") or 1))
    return slots


def address(client):
    scheduler = getattr(client, "scheduler", None)
    return getattr(scheduler, "address", None) or "?"


def lost(client):
    """The error of a job whose client lost its scheduler, or None."""
    if client.status in ("running", "newly-created"):
        return None
    return gone(client)


def gone(client):
    return PeloriumError(f"pelorium-dask: lost the scheduler at {address(client)}: the connection closed\n", 2)


def failure_text(index, error):
    """The message of a part whose task failed on the cluster (it did not
    run to a status of pelorium's)."""
    if type(error).__name__ == "KilledWorker":
        last = getattr(error, "last_worker", None)
        where = getattr(last, "host", None) or "?"
        worker = getattr(last, "address", None)
        tries = getattr(error, "allowed_failures", None)
        tried = f" ({tries + 1} {'try' if tries == 0 else 'tries'})" if isinstance(tries, int) else ""
        return (f"pelorium-dask: part {index} failed: a worker was lost while running it{tried}, "
                f"the last on host {where}" + (f" ({worker})" if worker else "") + "\n")
    text = str(error).strip().replace("\n", " ")
    return f"pelorium-dask: part {index} failed on the cluster: {type(error).__name__}: {text}\n"


class DaskParts:
    """The parts of a job as tasks on the cluster that client reaches: the
    package sent to its workers first (ship), every worker checked before
    the first part; done() gives the results, and raises PeloriumError once
    the scheduler is lost."""

    def __init__(self, client, ship):
        from .ship import send_package

        if ship:
            send_package(client)
        self.client = client
        self.stop = JobStop(client)
        self.futures, self.remaining, self.index_of = [], set(), {}

    def check(self, task, actions):
        """Refuses the job when a worker's pelorium cannot run the actions
        (the first refusal, its host named); the check values of the keys
        as the first worker that reads them all reads them, or None. A worker
        lost meanwhile says nothing: the one that replaces it checks before
        its first part (run_part)."""
        try:
            said = self.client.run(check_worker, task.program, task.beside, task.ciphers, actions, on_error="return")
        except OSError:  # CommClosedError: the scheduler went while it asked
            raise gone(self.client) from None
        checks = None
        for address in sorted(said):
            if isinstance(said[address], tuple):
                refused, values = said[address]
                if refused:
                    raise PeloriumError(refused, 2)
                checks = checks or values
        return checks

    def submit(self, task):
        # Earlier parts first, so that a failure is known as early as its row.
        future = self.client.submit(run_part, task, key=f"pelorium-part-{os.urandom(16).hex()}-{task.index}",
                                    priority=-task.index, pure=False)
        self.futures.append(future)
        self.remaining.add(future)
        self.index_of[future.key] = task.index

    def done(self, seconds):
        """The results of the parts that ended within seconds."""
        from distributed import wait

        self._raise_if_lost()
        try:
            done, self.remaining = wait(self.remaining, timeout=seconds, return_when="FIRST_COMPLETED")
        except TimeoutError:
            return []
        except Exception:  # CancelledError: with the scheduler gone, its futures are
            self._raise_if_lost()
            raise
        self._raise_if_lost()  # its futures were cancelled
        results = []
        for future in done:
            index = self.index_of[future.key]
            try:
                results.append(future.result())
            except Exception as e:  # the task could not run (a worker lost, a module missing)
                results.append(PartResult(index, 2, failure_text(index, e)))
        return results

    def _raise_if_lost(self):
        error = lost(self.client)
        if error is not None:
            raise error

    def close(self, seconds):
        """Stops what still runs and waits for it (for a while), so that no
        part is written after the parts' folder is gone. Without a scheduler
        there is nobody to ask: the parts stop themselves when they find it
        gone."""
        from distributed import wait

        if lost(self.client) is not None:
            return
        try:
            if any(not f.done() for f in self.futures):
                self.stop.set(-1)
                wait(self.futures, timeout=seconds)
        except Exception:
            pass
        try:
            if self.futures:
                self.client.cancel(self.futures)
            self.stop.close()
        except Exception:
            pass
