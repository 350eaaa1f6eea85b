from dataclasses import dataclass
from os import PathLike
from typing import Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

StrPath = Union[str, PathLike[str]]
Ruling = Union[int, str]  # lines per inch, "60/cm", or "auto"
Prefilter = Literal["auto", "on", "off"]
Image = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16]]

class Error(RuntimeError): ...
class Refused(Error): ...

@dataclass(frozen=True)
class Plan:
    path: Literal["blur", "direct"]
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

@dataclass(frozen=True)
class Screen:
    kind: Literal["found", "none", "stochastic", "too coarse", "too small"]
    ruling: Optional[float]
    angles: Tuple[float, ...]
    confidence: float
    tiles_measured: int
    tiles_agreeing: int
    dpi: float
    usable: bool
    job_ruling: Optional[int]
    text: str

def measure(
    image: Union[Image, StrPath],
    dpi: Optional[int] = None,
    *,
    page: int = 0,
    bits: Optional[Literal[8, 10, 12, 16]] = None,
) -> Screen: ...
def descreen(
    image: Image,
    *,
    scanner_dpi: int,
    screen: Ruling,
    dpi: int,
    method: Literal[1, 2] = 2,
    prefilter: Prefilter = "auto",
    threads: Optional[int] = None,
    bits: Optional[Literal[8, 10, 12, 16]] = None,
) -> Image: ...
def plan(
    source: Union[Image, StrPath, None] = None,
    *,
    scanner_dpi: Optional[int] = None,
    screen: Ruling,
    dpi: int,
    method: Literal[1, 2] = 2,
    size: Optional[str] = None,
) -> Plan: ...
def process_file(
    src: StrPath,
    dst: StrPath,
    *,
    screen: Ruling,
    dpi: int,
    scanner_dpi: Optional[int] = None,
    method: Literal[1, 2] = 2,
    prefilter: Prefilter = "auto",
    format: Optional[Literal["tiff", "tif", "png", "jpeg", "jpg"]] = None,
    compression: Optional[Literal["none", "lzw", "deflate", "zstd"]] = None,
    quality: Optional[int] = None,
    band_lines: Optional[int] = None,
    threads: Optional[int] = None,
) -> None: ...
