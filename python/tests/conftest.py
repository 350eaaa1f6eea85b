"""Helpers of the Python package's tests: small scan files written and read
without any imaging library, the built command and the job library."""

import os
import struct
import subprocess

import numpy as np
import pytest

import descreen

# The build tree the package was imported from: build/python/descreen.
BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(descreen.__file__))))
COMMAND = os.environ.get("DESCREEN_COMMAND", os.path.join(BUILD, "bin", "descreen"))
JOB_LIBRARY = os.path.join(BUILD, "lib", "libhtonejob.so.0")


def halftone(height, width, samples=1, bits=8, lpi=150, dpi=600, seed=0):
    """A scan of a halftoned print: a smooth picture as round dots on a
    screen of `lpi` at 45 degrees (each channel its own angle), with a
    little noise, in samples of `bits` bits."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    period = dpi / lpi
    channels = []
    for c in range(samples):
        picture = 0.5 + 0.4 * np.sin(x / (width / 3.1) + c) * np.cos(y / (height / 2.3) - c)
        angle = np.deg2rad(45 + 30 * c)
        u = (x * np.cos(angle) + y * np.sin(angle)) * 2 * np.pi / period
        v = (-x * np.sin(angle) + y * np.cos(angle)) * 2 * np.pi / period
        spot = 0.5 + 0.25 * (np.cos(u) + np.cos(v))
        ink = (spot < picture).astype(np.float64)
        channels.append(np.clip(ink * 0.9 + 0.05 + rng.normal(0, 0.02, ink.shape), 0, 1))
    image = np.stack(channels, axis=-1) if samples == 3 else channels[0]
    top = (1 << bits) - 1
    return np.round(image * top).astype(np.uint8 if bits == 8 else np.uint16)


def write_tiff(path, image, dpi):
    """An uncompressed little-endian TIFF of `image` (uint8 or uint16, gray
    or RGB) tagged with `dpi`."""
    image = np.ascontiguousarray(image)
    height, width = image.shape[:2]
    samples = 3 if image.ndim == 3 else 1
    bits = image.dtype.itemsize * 8
    data = image.astype("<u%d" % image.dtype.itemsize).tobytes()
    # After the header, the pixels, then the values too long for their
    # entries (the RGB bits, the two resolutions), then the directory.
    bits_at = 8 + len(data)
    extra = struct.pack("<HHH", bits, bits, bits) if samples == 3 else b""
    res_at = bits_at + len(extra)
    extra += struct.pack("<IIII", dpi, 1, dpi, 1)
    ifd_at = res_at + 16
    short = lambda v: struct.pack("<HH", v, 0)
    long_ = lambda v: struct.pack("<I", v)
    entries = [
        (256, 4, 1, long_(width)), (257, 4, 1, long_(height)),
        (258, 3, samples, long_(bits_at) if samples == 3 else short(bits)),
        (259, 3, 1, short(1)), (262, 3, 1, short(2 if samples == 3 else 1)), (273, 4, 1, long_(8)),
        (277, 3, 1, short(samples)), (278, 4, 1, long_(height)), (279, 4, 1, long_(len(data))),
        (282, 5, 1, long_(res_at)), (283, 5, 1, long_(res_at + 8)), (284, 3, 1, short(1)), (296, 3, 1, short(2)),
    ]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        ifd += struct.pack("<HHI", tag, kind, count) + value
    ifd += struct.pack("<I", 0)
    with open(path, "wb") as out:
        out.write(b"II*\0" + struct.pack("<I", ifd_at) + data + extra + ifd)


def read_tiff(path):
    """The pixels of an uncompressed one-strip-or-more TIFF."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:4] == b"II*\0", "a little-endian TIFF"
    (at,) = struct.unpack_from("<I", blob, 4)
    (count,) = struct.unpack_from("<H", blob, at)
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from("<HHII", blob, at + 2 + 12 * i)
        size = {3: 2, 4: 4}.get(kind, 0)
        if size and n * size <= 4:
            values = struct.unpack_from("<%d%s" % (n, "H" if size == 2 else "I"), blob, at + 2 + 12 * i + 8)
        elif size:
            values = struct.unpack_from("<%d%s" % (n, "H" if size == 2 else "I"), blob, value)
        else:
            values = (value,)
        tags[tag] = values
    assert tags[259][0] == 1, "uncompressed"
    width, height, samples, bits = tags[256][0], tags[257][0], tags.get(277, (1,))[0], tags[258][0]
    data = b"".join(blob[o:o + n] for o, n in zip(tags[273], tags[279]))
    image = np.frombuffer(data, dtype="<u%d" % (bits // 8))[: width * height * samples]
    image = image.astype(np.uint8 if bits == 8 else np.uint16)
    return image.reshape((height, width, samples) if samples == 3 else (height, width))


def run_command(*args):
    quiet = [] if args and args[0] in ("plan", "measure") else ["--quiet"]
    result = subprocess.run([COMMAND, *map(str, args), *quiet], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


@pytest.fixture(scope="session")
def command():
    if not os.access(COMMAND, os.X_OK):
        pytest.skip("the descreen command is not built")
    return COMMAND


def pytest_terminal_summary(terminalreporter):
    # The test script's count line.
    stats = terminalreporter.stats
    passed = len(stats.get("passed", []))
    failed = len(stats.get("failed", [])) + len(stats.get("error", []))
    terminalreporter.write_line("%d passed, %d failed" % (passed, failed))
