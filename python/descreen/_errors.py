"""The exceptions of the descreen package."""


class Error(RuntimeError):
    """A job that could not be done: a file that cannot be read or written,
    a damaged scan, a filter fault. The message is the command's one line."""


class Refused(Error):
    """The filter declined the job as asked (a ruling it cannot descreen at
    that resolution, a scan too large or too small); the message says what
    would work instead."""
