"""The Dask batch on a LocalCluster of two workers: the command's outputs,
a resume that redoes nothing finished, and a worker killed mid-run."""

import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

distributed = pytest.importorskip("distributed")

import descreen
from descreen import batch
from conftest import BUILD, halftone, run_command, write_tiff

SCANS = 20


@pytest.fixture(scope="module")
def corpus(tmp_path_factory, command):
    """Twenty small scans (gray and RGB, 8 and 16 bits, two resolutions, in
    a subfolder too), one that fails (a screen resolution), one larger, and
    the command's outputs of each."""
    root = tmp_path_factory.mktemp("corpus")
    scans, expected = root / "scans", root / "expected"
    (scans / "box").mkdir(parents=True)
    expected.mkdir()
    for i in range(SCANS):
        samples, bits = (1, 3)[i % 2], (8, 16)[i // 2 % 2]
        dpi = (600, 1200)[i // 4 % 2]
        size = 900 if i == 7 else 160 + 7 * i
        name = ("box/scan%02d.tif" if i % 5 == 0 else "scan%02d.tif") % i
        write_tiff(scans / name, halftone(size, size - 20, samples, bits, dpi=dpi, seed=i), dpi)
        (expected / name).parent.mkdir(exist_ok=True)
        run_command(scans / name, expected / name, "--screen", 150, "--dpi", 300)
    write_tiff(scans / "bad.tif", halftone(100, 100), 72)
    return scans, expected


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None) as local:
        with distributed.Client(local) as client:
            yield local, client


def manifest_rows(path):
    with open(path) as lines:
        return [json.loads(line) for line in lines]


def check_outputs(out, expected):
    for folder, _, names in os.walk(expected):
        for name in names:
            made = os.path.join(out, os.path.relpath(os.path.join(folder, name), expected))
            with open(made, "rb") as a, open(os.path.join(folder, name), "rb") as b:
                assert a.read() == b.read(), made


def test_batch_gives_the_commands_outputs_and_resumes(corpus, cluster, tmp_path):
    scans, expected = corpus
    _, client = cluster
    out = tmp_path / "out"
    summary = batch.run(scans, out, screen=150, dpi=300, client=client, progress=False)
    assert (summary.done, summary.failed, summary.skipped) == (SCANS, 1, 0)
    check_outputs(out, expected)
    rows = {row["file"]: row for row in manifest_rows(out / "manifest.jsonl")}
    assert len(rows) == SCANS + 1
    assert rows["bad.tif"]["status"] == "failed" and "72 dpi" in rows["bad.tif"]["error"]
    assert rows["box/scan05.tif"]["screen"] == 150 and rows["box/scan05.tif"]["seconds"] > 0
    assert not os.path.exists(out / "bad.tif")

    # Run again: nothing is redone but the file that failed, which fails again; one row a file.
    stamps = {name: os.stat(out / name).st_mtime_ns for name in rows if name != "bad.tif"}
    again = batch.run(scans, out, screen=150, dpi=300, client=client, progress=False)
    assert (again.done, again.failed, again.skipped) == (0, 1, SCANS)
    assert stamps == {name: os.stat(out / name).st_mtime_ns for name in stamps}
    assert sorted(row["file"] for row in manifest_rows(out / "manifest.jsonl")) == sorted(rows)


def test_interrupted_batch_resumes_without_redoing_finished_files(corpus, tmp_path):
    scans, expected = corpus
    out = tmp_path / "out"
    environment = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    argv = [sys.executable, "-m", "descreen.batch", str(scans), str(out), "--screen", "150", "--dpi", "300",
            "--workers", "2", "-q"]
    run = subprocess.Popen(argv, env=environment, start_new_session=True, stderr=subprocess.PIPE)
    manifest = out / "manifest.jsonl"
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and run.poll() is None:
        if manifest.exists() and len(manifest.read_text().splitlines()) >= 3:
            break
        time.sleep(0.01)
    os.killpg(run.pid, signal.SIGKILL)  # the batch and its cluster, at once
    run.wait()
    finished = {row["file"]: os.stat(out / row["file"]).st_mtime_ns
                for row in manifest_rows(manifest) if row["status"] == "done"}
    assert finished, "the batch was stopped before any file was done"
    # Whatever is there is complete; every output name there is a finished file's or one not yet recorded.
    resumed = subprocess.run(argv, env=environment, stderr=subprocess.PIPE, text=True, timeout=120)
    assert resumed.returncode == 1, resumed.stderr  # bad.tif fails
    check_outputs(out, expected)
    assert finished == {name: os.stat(out / name).st_mtime_ns for name in finished}
    rows = manifest_rows(manifest)
    assert sorted(row["file"] for row in rows) == sorted(batch.find_scans(scans))


def test_batch_survives_a_worker_killed_mid_run(corpus, tmp_path):
    scans, expected = corpus
    out = tmp_path / "out"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as local:
        with distributed.Client(local) as client:
            pids = list(client.run(os.getpid).values())
            manifest = out / "manifest.jsonl"

            def kill_one():
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    if manifest.exists() and manifest.read_text().count("\n") >= 1:
                        break
                    time.sleep(0.005)
                os.kill(pids[0], signal.SIGKILL)

            killer = threading.Thread(target=kill_one)
            killer.start()
            summary = batch.run(scans, out, screen=150, dpi=300, client=client, progress=False)
            killer.join()
    assert (summary.done, summary.failed) == (SCANS, 1)
    check_outputs(out, expected)
    rows = manifest_rows(out / "manifest.jsonl")
    assert sorted(row["file"] for row in rows) == sorted(batch.find_scans(scans))


def test_batch_refuses_bad_arguments(tmp_path):
    with pytest.raises(ValueError, match="dpi wants a whole number"):
        batch.run(tmp_path, tmp_path / "out", screen=150, dpi=0)
    with pytest.raises(ValueError, match="not a folder"):
        batch.run(tmp_path / "none", tmp_path / "out", screen=150, dpi=300)
    with pytest.raises(ValueError, match="not both"):
        batch.run(tmp_path, tmp_path / "out", screen=150, dpi=300, scheduler="tcp://127.0.0.1:1", workers=2)


def test_outputs_inside_the_input_folder_are_no_scans(cluster, tmp_path):
    _, client = cluster
    write_tiff(tmp_path / "scan.tif", halftone(120, 100), 600)
    for _ in range(2):
        summary = batch.run(tmp_path, tmp_path / "out", screen=150, dpi=300, client=client, progress=False)
        assert [row["file"] for row in summary.rows] == ["scan.tif"]
    assert sorted(os.listdir(tmp_path / "out")) == ["manifest.jsonl", "scan.tif"]


def test_batch_measures_the_screen_when_told_auto(cluster, tmp_path, command):
    _, client = cluster
    scans = tmp_path / "scans"
    scans.mkdir()
    for i, lpi in enumerate((133, 150)):
        write_tiff(scans / ("scan%d.tif" % i), halftone(500, 450, 1 + 2 * i, 8, lpi=lpi, dpi=600, seed=i), 600)
        run_command(scans / ("scan%d.tif" % i), tmp_path / ("expected%d.tif" % i), "--screen", "auto", "--dpi", 300)
    write_tiff(scans / "blank.tif", halftone(300, 300, lpi=1), 600)
    summary = batch.run(scans, tmp_path / "out", screen="auto", dpi=300, client=client, progress=False)
    rows = {row["file"]: row for row in summary.rows}
    assert (rows["scan0.tif"]["screen"], rows["scan1.tif"]["screen"]) == (133, 150)
    assert rows["blank.tif"]["status"] == "failed" and "no halftone screen" in rows["blank.tif"]["error"]
    for i in range(2):
        assert (tmp_path / "out" / ("scan%d.tif" % i)).read_bytes() == (tmp_path / ("expected%d.tif" % i)).read_bytes()
