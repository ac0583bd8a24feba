"""The cluster a job runs on: one inside this process, or the one a client
reaches; how many parts it runs at once on each host; whether its scheduler
is still there."""
import logging
import os

from .errors import PeloriumError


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
