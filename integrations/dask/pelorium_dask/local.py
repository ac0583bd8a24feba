"""The parts of a job on this machine alone, without a scheduler: each a
`pelorium run` process of the job's, a few at once, earlier parts first.
No cluster to start, nothing that listens on a network, and a part that
comes when all before it are in writes straight into its place."""
import queue
import threading

from .part import PartResult, run_part
from .stop import JobStop


class LocalParts:
    """Runs the parts given to submit() on at_once threads of this process;
    done() gives their results. claim(index) is the output's place for a
    part about to start (None: its own file); part_done(index) hears of
    every part that succeeded, before the next one starts."""

    def __init__(self, at_once, claim, part_done):
        self.stop = JobStop()
        self.claim, self.part_done = claim, part_done
        self.tasks = queue.Queue()
        self.results = queue.Queue()
        self.threads = [threading.Thread(target=self._work, name=f"pelorium-dask-part-{n}", daemon=True)
                        for n in range(at_once)]
        for thread in self.threads:
            thread.start()

    def submit(self, task):
        self.tasks.put(task)

    def _work(self):
        while True:
            task = self.tasks.get()
            if task is None:
                return
            try:
                result = run_part(task, into=self.claim(task.index))
            except Exception as e:  # what the part could not even start with
                result = PartResult(task.index, 2, f"pelorium-dask: part {task.index} failed: {e}\n")
            if result.status == 0:
                self.part_done(task.index)
            self.results.put(result)

    def done(self, seconds):
        """The results that came within seconds (none when none did)."""
        try:
            found = [self.results.get(timeout=seconds)]
        except queue.Empty:
            return []
        while True:
            try:
                found.append(self.results.get_nowait())
            except queue.Empty:
                return found

    def lost(self):
        return None  # no scheduler to lose

    def close(self, seconds):
        """Stops the parts that still run (they look every quarter second)
        and waits for them, for a while."""
        self.stop.set(-1)
        while True:  # the parts not yet begun
            try:
                self.tasks.get_nowait()
            except queue.Empty:
                break
        for _ in self.threads:
            self.tasks.put(None)
        for thread in self.threads:
            thread.join(seconds)
        self.stop.close()
