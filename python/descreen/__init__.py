"""Descreening of scanned printed matter.

The filter resamples a scan of a halftoned print to the resolution wanted,
blurring at the screen period where it must, so the print's dot screen
leaves no moire. Each call runs a job of its own with the interpreter's
lock released: threads descreen images at once, on as many cores.

    >>> import numpy as np, descreen
    >>> scan = np.full((1200, 900), 128, np.uint8)       # a 600 dpi scan
    >>> descreen.descreen(scan, scanner_dpi=600, screen=150, dpi=300).shape
    (600, 450)

``process_file`` does what the ``descreen`` command does for one file, and
``descreen.batch`` runs a folder of scans on a Dask cluster.
"""

from dataclasses import dataclass
from typing import Optional, Tuple

from ._errors import Error, Refused
from . import _descreen

__all__ = ["descreen", "plan", "measure", "process_file", "Plan", "Screen", "Error", "Refused", "__version__"]
__version__ = _descreen.version


@dataclass(frozen=True)
class Plan:
    """How the filter does a job: the path (``"blur"`` blurs at the screen
    period then resamples; ``"direct"`` only resamples, the prefilter
    blurring first under ``prefilter="auto"``), the resolution and size of
    the scan it works on, the output's size, the scale, the screen period
    in scan pixels and the bands. ``reduced`` tells, for a scan given,
    whether it is area-reduced to the scan resolution first (None for a
    page not yet scanned); ``text`` is what ``descreen plan`` prints."""

    path: str
    scan_resolution: int
    scan_width: int
    scan_lines: int
    output_width: int
    output_lines: int
    dpi: int
    scale: float
    screen_period: int
    source_band_lines: int
    output_band_lines: int
    reduced: Optional[bool]
    text: str

    def __str__(self) -> str:
        return self.text


@dataclass(frozen=True)
class Screen:
    """The halftone screen measured in a scan: ``kind`` is ``"found"``
    (``ruling`` in lines per inch and the ``angles`` of its distinct
    screens, in degrees from the rows, counter-clockwise, in [0, 90)),
    ``"none"``, ``"stochastic"`` (a screen with no ruling), or ``"too
    coarse"`` / ``"too small"`` (a scan under 400 dpi or 64 pixels a side is
    not measured). ``usable`` tells whether a job takes it (found, with a
    confidence of 0.5 or more), ``job_ruling`` the whole ruling it takes
    then; ``text`` is what ``descreen measure`` says."""

    kind: str
    ruling: Optional[float]
    angles: Tuple[float, ...]
    confidence: float
    tiles_measured: int
    tiles_agreeing: int
    dpi: float
    usable: bool
    job_ruling: Optional[int]
    text: str

    def __str__(self) -> str:
        return self.text


def measure(image, dpi=None, *, page=0, bits=None):
    """The halftone screen of a scan, as ``descreen measure`` finds it, as
    a Screen. ``image`` is an array as ``descreen`` takes it, scanned at
    ``dpi``, or a scan file's path (page ``page``, from 0), at its own
    resolution unless ``dpi`` gives another."""
    return Screen(**_descreen.measure(image, dpi, page=page, bits=bits))


def descreen(image, *, scanner_dpi, screen, dpi, method=2, prefilter="auto", threads=None, bits=None):
    """Descreens a scan held in a numpy array and returns the result.

    ``image`` is H x W (gray) or H x W x 3 (RGB), of uint8, or of uint16
    with ``bits`` 10, 12 or 16 (16 when not given), at any strides: views,
    slices and reversed arrays are read as they are. ``scanner_dpi`` is the
    resolution it was scanned at, ``screen`` the print's ruling in lines
    per inch (or text as the command takes it: ``"60/cm"``; ``"auto"``
    measures it first, as ``measure`` does, and raises Error when the image
    shows no usable screen), ``dpi`` the
    resolution wanted. ``method`` 1 leaves out and repeats pixels instead
    of averaging and interpolating; ``prefilter`` ``"auto"`` (blur the scan
    at the screen period where the filter would not), ``"on"`` or ``"off"``.
    ``threads`` is the job's threads (None: every core); the bytes are the
    same for every count.

    The result has the image's layout and sample type, contiguous, and the
    same bytes as the ``descreen`` command makes of a file with these pixels
    and resolution. Raises TypeError or ValueError for bad arguments (with
    the command's messages) and Refused for a job the filter declines.
    """
    return _descreen.descreen(image, scanner_dpi=scanner_dpi, screen=screen, dpi=dpi, method=method,
                              prefilter=prefilter, threads=threads, bits=bits)


def plan(source=None, *, scanner_dpi=None, screen, dpi, method=2, size=None):
    """The plan of a job, as ``descreen plan`` tells it, as a Plan.

    ``source`` is a scan: an array (its size and layout; ``scanner_dpi``
    needed) or a file's path (its size, layout and resolution, unless
    ``scanner_dpi`` says otherwise). Without one, ``size`` is the page: a
    paper name (``"A4"``, ``"A3"``, ``"letter"``, ``"legal"``) or WIDTHxHEIGHT
    in ``in``, ``mm`` or ``px`` (``"210x297mm"``), planned as RGB at
    ``scanner_dpi``. Raises Refused when the filter declines the job.
    """
    fields = _descreen.plan(source, scanner_dpi=scanner_dpi, screen=screen, dpi=dpi, method=method, size=size)
    return Plan(**fields)


def process_file(src, dst, *, screen, dpi, scanner_dpi=None, method=2, prefilter="auto", format=None,
                 compression=None, quality=None, band_lines=None, threads=None):
    """Descreens the scan file ``src`` into ``dst`` as the ``descreen``
    command does: TIFF, PNG or JPEG, gray or RGB, 8 or 16 bits, every page
    of a multi-page TIFF (``%d`` in ``dst`` for a file a page), the
    metadata carried over, ``dst``'s format from its extension unless
    ``format`` says it; ``screen`` ``"auto"`` measures each page's. ``dst`` appears only when complete: a failure leaves
    no part of it. The options are the command's flags (``scanner_dpi`` is
    ``--scanner-dpi``, and so on); ``threads`` is ``--threads`` (None: every
    core).

    Raises ValueError or TypeError for bad arguments, Refused for a job the
    filter declines and Error for the rest (a file that cannot be read or
    written), each with the command's message.
    """
    _descreen.process_file(src, dst, screen=screen, dpi=dpi, scanner_dpi=scanner_dpi, method=method,
                           prefilter=prefilter, format=format, compression=compression, quality=quality,
                           band_lines=band_lines, threads=threads)
