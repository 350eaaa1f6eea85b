"""The binding gives the command's bytes, on any threads, and refuses bad
input with the command's messages."""

import ctypes
import json
import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import descreen
from conftest import JOB_LIBRARY, halftone, read_tiff, run_command, write_tiff

# (samples, bits, scanner dpi, screen, dpi, method, prefilter): the blur and
# direct paths, scans used as they are and area-reduced first, the
# prefilter on the direct path, both methods.
COMMAND_CASES = [
    (1, 8, 600, 150, 300, 2, "auto"),    # blur path
    (3, 8, 600, 150, 150, 2, "auto"),    # direct path, prefiltered
    (3, 8, 1200, 133, 300, 1, "auto"),   # blur path, reduced from 1200 to 600
    (1, 16, 1200, 150, 150, 2, "auto"),  # direct path, reduced, prefiltered
    (3, 16, 600, 150, 300, 2, "off"),    # blur path, 16 bits
    (1, 16, 600, 175, 150, 1, "off"),    # direct path, plain
]


@pytest.mark.parametrize("samples,bits,scanner,screen,dpi,method,prefilter", COMMAND_CASES)
def test_array_and_file_give_the_commands_bytes(tmp_path, command, samples, bits, scanner, screen, dpi, method, prefilter):
    image = halftone(331, 277, samples, bits, lpi=screen, dpi=scanner, seed=samples * bits)
    scan = tmp_path / "scan.tif"
    write_tiff(scan, image, scanner)
    flags = ["--screen", screen, "--dpi", dpi, "--method", method, "--prefilter", prefilter]
    run_command(scan, tmp_path / "command.tif", *flags)
    expected = read_tiff(tmp_path / "command.tif")

    result = descreen.descreen(image, scanner_dpi=scanner, screen=screen, dpi=dpi, method=method, prefilter=prefilter)
    assert result.dtype == image.dtype and result.flags.c_contiguous
    np.testing.assert_array_equal(result, expected)

    descreen.process_file(scan, tmp_path / "binding.tif", screen=screen, dpi=dpi, method=method, prefilter=prefilter)
    assert (tmp_path / "binding.tif").read_bytes() == (tmp_path / "command.tif").read_bytes()


def test_process_file_keeps_metadata_and_formats_as_the_command(tmp_path, command):
    # A PNG output of a TIFF scan: the command's format conversion, tags and Software.
    scan = tmp_path / "scan.tif"
    write_tiff(scan, halftone(200, 160, 3), 600)
    run_command(scan, tmp_path / "command.png", "--screen", 150, "--dpi", 300)
    descreen.process_file(str(scan), str(tmp_path / "binding.png"), screen=150, dpi=300)
    made = (tmp_path / "binding.png").read_bytes()
    assert made == (tmp_path / "command.png").read_bytes()
    assert b"descreen " + descreen.__version__.encode() in made


def library_descreen(image, bits, scanner, screen, dpi):
    """The job library called directly on a scan at the planned resolution:
    the planned scan is the image, cut or with its edge repeated."""
    lib = ctypes.CDLL(JOB_LIBRARY)

    class Request(ctypes.Structure):
        _pack_ = 1
        _fields_ = [("scanner", ctypes.c_uint16), ("screen", ctypes.c_uint16), ("dpi", ctypes.c_uint16),
                    ("method", ctypes.c_uint16), ("pixel", ctypes.c_uint16), ("width", ctypes.c_uint32),
                    ("lines", ctypes.c_uint32)]

    class Plan(ctypes.Structure):
        _pack_ = 1
        _fields_ = [("resolution", ctypes.c_uint16), ("width", ctypes.c_uint32), ("lines", ctypes.c_uint32)]

    class Band(ctypes.Structure):
        _fields_ = [("top", ctypes.c_int32), ("left", ctypes.c_int32), ("bottom", ctypes.c_int32), ("right", ctypes.c_int32)]

    lib.HTONE_JobCreate.restype = ctypes.c_void_p
    lib.HTONE_JobFree.argtypes = [ctypes.c_void_p]
    for name in ("Parameter", "Start", "Continue", "Finish"):
        getattr(lib, "HTONE_Job" + name).argtypes = None
    samples = 3 if image.ndim == 3 else 1
    height, width = image.shape[:2]
    out_w, out_h = round(width / scanner * dpi), round(height / scanner * dpi)
    pixel = (21 if samples == 3 else 11) + (1 if bits == 10 else 2)
    job = ctypes.c_void_p(lib.HTONE_JobCreate())
    try:
        plan, src, dst = Plan(), Band(), Band()
        request = Request(scanner, screen, dpi, 2, pixel, out_w, out_h)
        assert lib.HTONE_JobParameter(job, ctypes.byref(request), ctypes.byref(plan), ctypes.byref(src), ctypes.byref(dst)) == 1
        assert plan.resolution == scanner, "the case must scan at the image's resolution"
        scan = image[: plan.lines, : plan.width]
        pad = [(0, plan.lines - scan.shape[0]), (0, plan.width - scan.shape[1])] + [(0, 0)] * (image.ndim - 2)
        scan = np.ascontiguousarray(np.pad(scan, pad, mode="edge"), dtype="<u2")
        row = plan.width * samples * 2
        out_row = out_w * samples * 2
        assert lib.HTONE_JobStart(job, ctypes.byref(src), ctypes.byref(dst), ctypes.c_uint32(row), ctypes.c_uint32(out_row)) == 1
        lines = np.zeros((dst.bottom - dst.top) * out_w * samples, "<u2")
        result = []
        while (src.top, src.left, src.bottom, src.right) != (0, 0, 0, 0):
            top, bottom = src.top, src.bottom
            band = np.concatenate([scan[min(i, plan.lines - 1)][None] for i in range(top, bottom)]) if bottom > top else scan[:1]
            band = np.ascontiguousarray(band)
            lib.HTONE_JobContinue(job, ctypes.byref(src), ctypes.byref(dst), band.ctypes.data_as(ctypes.c_void_p),
                                  lines.ctypes.data_as(ctypes.c_void_p))
            made = dst.bottom - dst.top
            result.append(lines[: made * out_w * samples].copy())
        lib.HTONE_JobFinish(job)
    finally:
        lib.HTONE_JobFree(job)
    shape = (out_h, out_w, 3) if samples == 3 else (out_h, out_w)
    return np.concatenate(result)[: out_h * out_w * samples].reshape(shape)


@pytest.mark.parametrize("samples,bits,screen,dpi", [(1, 12, 150, 300), (3, 10, 150, 300), (1, 10, 100, 300), (3, 12, 150, 150)])
def test_ten_and_twelve_bits_give_the_librarys_bytes(samples, bits, screen, dpi):
    image = halftone(257, 203, samples, bits, lpi=screen, dpi=400, seed=bits)
    result = descreen.descreen(image, scanner_dpi=400, screen=screen, dpi=dpi, prefilter="off", bits=bits)
    np.testing.assert_array_equal(result, library_descreen(image, bits, 400, screen, dpi))
    assert result.max() <= (1 << bits) - 1


def test_ten_bits_prefiltered_stay_in_range():
    image = halftone(200, 200, 1, 10, lpi=150, dpi=400)
    result = descreen.descreen(image, scanner_dpi=400, screen=150, dpi=150, prefilter="on", bits=10)
    assert result.max() <= 1023


def test_strides_and_views_read_as_their_copies():
    base = halftone(300, 250, 3, 8, seed=3)
    wide = np.concatenate([base, base[..., :1]], axis=-1)  # four samples a pixel: a view of three is strided
    views = [base[::-1], base[:, ::2], np.asfortranarray(base), wide[..., :3], base[10:280:3, 5:]]
    for view in views:
        expected = descreen.descreen(np.ascontiguousarray(view), scanner_dpi=600, screen=150, dpi=200)
        np.testing.assert_array_equal(descreen.descreen(view, scanner_dpi=600, screen=150, dpi=200), expected)
    gray = halftone(300, 250, 1, 16, seed=4)
    np.testing.assert_array_equal(descreen.descreen(gray.T, scanner_dpi=600, screen=150, dpi=300),
                                  descreen.descreen(gray.T.copy(), scanner_dpi=600, screen=150, dpi=300))


def test_threads_at_once_give_the_bytes_of_each_alone(tmp_path, command):
    cases = [(halftone(400, 330, s, b, seed=i), dict(scanner_dpi=600, screen=150, dpi=d, prefilter=p))
             for i, (s, b, d, p) in enumerate([(1, 8, 300, "auto"), (3, 8, 150, "auto"), (3, 16, 200, "on"),
                                               (1, 16, 150, "off")] * 2)]
    alone = [descreen.descreen(image, **options) for image, options in cases]
    # The job's own threads (where the job library has them) change no byte either.
    for (image, options), expected in zip(cases[:4], alone):
        for threads in (1, 3):
            np.testing.assert_array_equal(descreen.descreen(image, **dict(options, threads=threads)), expected)
    scans = []
    for i, (image, _) in enumerate(cases):
        write_tiff(tmp_path / ("scan%d.tif" % i), image, 600)
        scans.append(tmp_path / ("scan%d.tif" % i))
    for i, (_, options) in enumerate(cases):
        descreen.process_file(scans[i], tmp_path / ("alone%d.tif" % i), **{k: v for k, v in options.items() if k != "scanner_dpi"})
    with ThreadPoolExecutor(max_workers=len(cases)) as pool:
        for _ in range(3):
            together = list(pool.map(lambda case: descreen.descreen(case[0], **case[1]), cases))
            for a, b in zip(alone, together):
                np.testing.assert_array_equal(a, b)
        files = list(pool.map(lambda i: descreen.process_file(
            scans[i], tmp_path / ("together%d.tif" % i), **{k: v for k, v in cases[i][1].items() if k != "scanner_dpi"}),
            range(len(cases))))
    assert files == [None] * len(cases)
    for i in range(len(cases)):
        assert (tmp_path / ("together%d.tif" % i)).read_bytes() == (tmp_path / ("alone%d.tif" % i)).read_bytes()


IMAGE = np.zeros((120, 100), np.uint8)
BAD_ARGUMENTS = [
    (dict(image=IMAGE.astype(np.float32)), TypeError, "uint8"),
    (dict(image=np.zeros((50, 40, 4), np.uint8)), ValueError, "(50, 40, 4)"),
    (dict(image=np.zeros(10, np.uint8)), ValueError, "shape"),
    (dict(image=np.zeros((0, 10), np.uint8)), ValueError, "empty"),
    (dict(bits=12), ValueError, "bits of a uint8 image is 8"),
    (dict(image=IMAGE.astype(np.uint16), bits=9), ValueError, "10, 12 or 16"),
    (dict(image=np.full((120, 100), 1024, np.uint16), bits=10), ValueError, "above the top of 10 bits (1023)"),
    (dict(dpi=0), ValueError, 'dpi wants a whole number from 1 to 65535, not "0"'),
    (dict(dpi=300.0), TypeError, "dpi wants a whole number, not float"),
    (dict(scanner_dpi=True), TypeError, "scanner_dpi wants a whole number, not bool"),
    (dict(screen="150lpi"), ValueError, 'screen wants lines per inch (150) or per centimetre (60/cm), not "150lpi"'),
    (dict(method=3), ValueError, 'method is 1 or 2, not "3"'),
    (dict(prefilter="yes"), ValueError, 'prefilter is auto, on or off, not "yes"'),
    (dict(threads=0), ValueError, "threads wants a whole number from 1 to 1024"),
    (dict(screen=5), descreen.Refused, "rulings from 10 lpi up can be descreened at 300 dpi"),
]


@pytest.mark.parametrize("changes,error,message", BAD_ARGUMENTS)
def test_bad_arguments_raise_with_the_commands_messages(changes, error, message):
    arguments = dict(image=IMAGE, scanner_dpi=600, screen=150, dpi=300)
    arguments.update(changes)
    with pytest.raises(error) as raised:
        descreen.descreen(arguments.pop("image"), **arguments)
    assert message in str(raised.value)


def test_bad_files_raise_and_leave_no_output(tmp_path):
    scan = tmp_path / "scan.tif"
    write_tiff(scan, halftone(100, 80), 96)
    cases = [
        (tmp_path / "missing.tif", tmp_path / "out.tif", {}, descreen.Error, "missing.tif"),
        (scan, tmp_path / "out.tif", {}, descreen.Error, "a screen resolution rather than a scanner's; give the scanner's with scanner_dpi"),
        (scan, tmp_path / "out.gif", dict(scanner_dpi=600), ValueError, "names no image format"),
        (scan, tmp_path / "no" / "out.tif", dict(scanner_dpi=600), descreen.Error, "out.tif"),
        (scan, tmp_path / "out.tif", dict(scanner_dpi=600, quality=90), ValueError, "quality is for JPEG output"),
        (scan, tmp_path / "out.tif", dict(scanner_dpi=600, screen=5), descreen.Refused, "the filter refused the job"),
    ]
    for src, dst, changes, error, message in cases:
        options = dict(screen=150, dpi=300)
        options.update(changes)
        with pytest.raises(error) as raised:
            descreen.process_file(src, dst, **options)
        assert message in str(raised.value)
        assert not os.path.exists(dst)


def test_plan_tells_what_the_command_does(command, tmp_path):
    a4 = descreen.plan(scanner_dpi=1200, screen=150, dpi=300, size="A4")
    assert (a4.path, a4.scan_resolution, a4.output_width, a4.output_lines) == ("blur", 600, 2480, 3508)
    assert str(a4) == run_command("plan", "--scanner-dpi", 1200, "--screen", 150, "--dpi", 300, "--size", "A4").stdout
    scan = tmp_path / "scan.tif"
    write_tiff(scan, halftone(240, 240), 1200)
    from_file = descreen.plan(scan, screen=150, dpi=300)
    from_image = descreen.plan(halftone(240, 240), scanner_dpi=1200, screen=150, dpi=300)
    assert from_file.reduced and from_image == from_file
    with pytest.raises(descreen.Refused):
        descreen.plan(scanner_dpi=600, screen=5, dpi=300, size="A4")


@pytest.mark.parametrize("samples,bits,lpi", [(1, 8, 133), (3, 16, 150)])
def test_measure_and_auto_screen_are_the_commands(tmp_path, command, samples, bits, lpi):
    image = halftone(700, 650, samples, bits, lpi=lpi, dpi=600, seed=lpi)
    scan = tmp_path / "scan.tif"
    write_tiff(scan, image, 600)
    said = json.loads(run_command("measure", scan, "--json").stdout)
    for found in (descreen.measure(image, 600), descreen.measure(scan)):
        assert found.kind == "found" and found.usable and found.job_ruling == lpi
        assert round(found.ruling, 2) == said["ruling_lpi"] and [round(a, 2) for a in found.angles] == said["angles_deg"]
        assert (found.tiles_measured, found.tiles_agreeing) == (said["tiles_measured"], said["tiles_agreeing"])
    run_command(scan, tmp_path / "command.tif", "--screen", "auto", "--dpi", 300)
    np.testing.assert_array_equal(descreen.descreen(image, scanner_dpi=600, screen="auto", dpi=300),
                                  read_tiff(tmp_path / "command.tif"))
    descreen.process_file(scan, tmp_path / "binding.tif", screen="auto", dpi=300)
    assert (tmp_path / "binding.tif").read_bytes() == (tmp_path / "command.tif").read_bytes()
    assert descreen.plan(scan, screen="auto", dpi=300) == descreen.plan(image, scanner_dpi=600, screen="auto", dpi=300)


def test_auto_screen_without_a_screen_raises():
    blank = np.full((500, 500), 200, np.uint8)
    assert descreen.measure(blank, 600).usable is False
    with pytest.raises(descreen.Error, match="no halftone screen found in the image; give screen LPI"):
        descreen.descreen(blank, scanner_dpi=600, screen="auto", dpi=300)
    assert descreen.measure(blank, 300).kind == "too coarse"
    with pytest.raises(TypeError, match="measure\\(\\) wants dpi"):
        descreen.measure(blank)
