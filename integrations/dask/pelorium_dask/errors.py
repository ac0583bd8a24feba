"""The one error of the package: a job that did not give its output."""


class PeloriumError(Exception):
    """A job that failed. status is the exit status a single `pelorium run`
    would have ended with (1: the action stopped the run, 2: a usage error or
    a file that cannot be read or written); messages is everything the job
    printed, as a single run would have printed it."""

    def __init__(self, message, status=2, messages=None):
        super().__init__(message)
        self.status = status
        self.messages = message if messages is None else messages
