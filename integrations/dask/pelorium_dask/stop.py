"""The job's word to its parts: the parts after the index it holds stop
(-1: all of them). Parts in the job's own process read it here; parts on
the workers of a Dask cluster ask the job's Variable on its scheduler."""
import os

# By job: the index, for the parts that run in this process (the job's own
# processes, or the workers of a Dask cluster inside it).
_HERE = {}
# Parts after this index go on: none has failed.
GO_ON = 1 << 62


class JobStop:
    """The stop of one job; with client, also a Variable that the parts on
    its cluster's workers ask for."""

    def __init__(self, client=None):
        self.name = f"pelorium-dask-stop-{os.urandom(16).hex()}"
        self.variable = None
        _HERE[self.name] = GO_ON
        if client is not None:
            from distributed import Variable

            self.variable = Variable(self.name, client=client)
            self.variable.set(GO_ON)

    def set(self, index):
        _HERE[self.name] = index
        if self.variable is not None:
            self.variable.set(index)

    def close(self):
        _HERE.pop(self.name, None)
        if self.variable is not None:
            self.variable.delete()


def asker(name, seconds):
    """A function that gives the job's index now; it raises when the job's
    scheduler does not answer within seconds."""
    if name in _HERE:
        return lambda: _HERE.get(name, -1)
    from distributed import Variable, get_client

    # The worker's own client, named: the default client of a process that
    # holds several may reach another scheduler.
    variable = Variable(name, client=get_client())
    return lambda: variable.get(timeout=seconds)
