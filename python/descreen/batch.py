"""Descreening a folder of scans on Dask distributed, one task per file.

    python3 -m descreen.batch IN_DIR OUT_DIR --screen 150|auto --dpi 300 [--workers N | --scheduler ADDRESS]

Every scan under IN_DIR (TIFF, PNG, JPEG, in subfolders too) is descreened
into OUT_DIR under the same relative name. Without a scheduler the files run
on a cluster of this machine's worker processes that uses every core; with
one (``tcp://host:8786``) on that cluster, whose workers must import this
package and reach both folders under the same names.

It can be run again after an interruption: an output that is there is
complete (outputs take their names only when complete) and its file is
skipped. The manifest (JSON lines, OUT_DIR/manifest.jsonl unless told)
gets one row per file as its task finishes: file, status (done, failed,
skipped), seconds, screen (with --screen auto, the ruling measured on the
first page), error. A file that fails is recorded and the rest
go on; a worker that dies mid-task has its task retried on another.
"""

import argparse
import json
import os
import sys
import time
import uuid
from dataclasses import dataclass, field
from typing import Dict, List, Optional

SCAN_EXTENSIONS = (".tif", ".tiff", ".png", ".jpg", ".jpeg")
FORMAT_EXTENSIONS = {"tiff": ".tif", "tif": ".tif", "png": ".png", "jpeg": ".jpg", "jpg": ".jpg"}
# The rows of a finished run that a new one keeps; a failed file is tried again.
KEPT_STATUSES = ("done", "skipped")


@dataclass
class Summary:
    """What a run did: the count of each status, its manifest and its time."""

    done: int = 0
    failed: int = 0
    skipped: int = 0
    seconds: float = 0.0
    manifest: str = ""
    rows: List[dict] = field(default_factory=list)


def find_scans(in_dir: str, out_dir: Optional[str] = None) -> List[str]:
    """The scan files under ``in_dir``, relative to it, in name order;
    none of ``out_dir`` when it lies inside (its outputs are no scans)."""
    found = []
    skipped = os.path.realpath(out_dir) if out_dir is not None else None
    for folder, dirs, files in os.walk(in_dir):
        dirs[:] = sorted(d for d in dirs if os.path.realpath(os.path.join(folder, d)) != skipped)
        for name in files:
            if name.lower().endswith(SCAN_EXTENSIONS) and not name.startswith("."):
                found.append(os.path.relpath(os.path.join(folder, name), in_dir))
    return sorted(found)


def output_name(relative: str, fmt: Optional[str]) -> str:
    if fmt is None:
        return relative
    return os.path.splitext(relative)[0] + FORMAT_EXTENSIONS[fmt.lower()]


def _screen_of(src: str, screen, options: dict):
    """The ruling for process_file, and the one the manifest records: a
    measured one-page scan gets its measured ruling (the job the command's
    --screen auto runs), a file of more pages "auto" (each page its own) and
    its first page's ruling."""
    if screen != "auto":
        return screen, screen
    import descreen

    found = descreen.measure(src, options.get("scanner_dpi"))
    if not found.usable or descreen._descreen.count_pages(src) > 1:
        # A page without a usable screen fails in process_file with the command's reason.
        return "auto", found.job_ruling
    return found.job_ruling, found.job_ruling


def descreen_task(src: str, dst: str, relative: str, options: dict) -> dict:
    """One file, as a worker runs it: its manifest row. Failures are rows
    too, so that one bad scan does not stop the run."""
    import descreen

    started = time.monotonic()
    row = {"file": relative, "status": "done", "seconds": 0.0, "screen": None, "error": None}
    try:
        os.makedirs(os.path.dirname(dst) or ".", exist_ok=True)
        options = dict(options)
        screen, row["screen"] = _screen_of(src, options.pop("screen"), options)
        descreen.process_file(src, dst, screen=screen, **options)
    except Exception as error:  # every failure of a file is its row's
        row["status"] = "failed"
        row["error"] = str(error) or type(error).__name__
    row["seconds"] = round(time.monotonic() - started, 3)
    return row


def _read_manifest(path: str) -> Dict[str, dict]:
    rows: Dict[str, dict] = {}
    try:
        with open(path, encoding="utf-8") as lines:
            for line in lines:
                try:
                    row = json.loads(line)
                except ValueError:
                    continue  # a line cut short by an interruption
                if isinstance(row, dict) and "file" in row:
                    rows[row["file"]] = row
    except FileNotFoundError:
        pass
    return rows


class _Manifest:
    """The manifest file: the rows kept from an earlier run, then one line
    per file as it finishes, flushed at once."""

    def __init__(self, path: str, kept: List[dict]):
        self.path = path
        temporary = path + ".new"
        with open(temporary, "w", encoding="utf-8") as out:
            for row in kept:
                out.write(json.dumps(row) + "\n")
        os.replace(temporary, path)
        self.out = open(path, "a", encoding="utf-8")

    def write(self, row: dict) -> None:
        self.out.write(json.dumps(row) + "\n")
        self.out.flush()

    def close(self) -> None:
        self.out.close()


class _Progress:
    def __init__(self, total: int, shown: bool):
        self.total, self.shown = total, shown
        self.terminal = shown and sys.stderr.isatty()
        self.counts = {"done": 0, "failed": 0, "skipped": 0}

    def update(self, row: dict) -> None:
        self.counts[row["status"]] += 1
        if not self.shown:
            return
        finished = sum(self.counts.values())
        line = "batch: %d/%d files, %d done, %d failed, %d skipped" % (
            finished, self.total, self.counts["done"], self.counts["failed"], self.counts["skipped"])
        if row["status"] == "failed":
            sys.stderr.write(("\r\x1b[K" if self.terminal else "") + "batch: %s failed: %s\n" % (row["file"], row["error"]))
        if self.terminal:
            sys.stderr.write("\r\x1b[K" + line)
        else:
            sys.stderr.write(line + " (" + row["file"] + ")\n")
        sys.stderr.flush()

    def end(self) -> None:
        if self.terminal:
            sys.stderr.write("\n")


def _local_cluster(workers: Optional[int]):
    from distributed import LocalCluster

    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)
    if workers is None:
        # A few processes (the largest divisor of the cores up to their
        # square root), each with an equal share of the cores as threads: a
        # process lost costs only its own files' tasks, which run again, and
        # few processes start quickly.
        workers = max(d for d in range(1, cores + 1) if cores % d == 0 and d * d <= cores)
    # Every core busy: a count that does not divide them rounds the share up.
    threads = max(1, -(-cores // workers))
    return LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True, dashboard_address=None)


def run(in_dir, out_dir, *, screen, dpi, scheduler=None, workers=None, client=None, manifest=None, progress=True,
        **options) -> Summary:
    """Descreens every scan under ``in_dir`` into ``out_dir`` on Dask, as
    ``python3 -m descreen.batch`` does, and returns the Summary. ``screen``
    is a ruling or ``"auto"``; ``options`` are process_file's
    (``scanner_dpi``, ``method``, ``prefilter``, ``format``, ...).
    ``client`` is a distributed Client to run on; else ``scheduler`` is an
    address to connect to, else a LocalCluster of ``workers`` processes
    (every core among them) is made and closed at the end."""
    from distributed import Client, as_completed

    in_dir, out_dir = os.fspath(in_dir), os.fspath(out_dir)
    if scheduler is not None and workers is not None:
        raise ValueError("give a scheduler or a count of workers, not both")
    if workers is not None and workers < 1:
        raise ValueError("workers wants a whole number from 1, not %r" % (workers,))
    if not os.path.isdir(in_dir):
        raise ValueError("IN_DIR %s is not a folder" % in_dir)
    # The options are checked once here, with process_file's messages, rather than in every task.
    if screen != "auto":
        import descreen

        try:
            descreen.plan(scanner_dpi=1200, screen=screen, dpi=dpi, size="1x1in", method=options.get("method", 2))
        except descreen.Refused:
            pass  # at the scans' own resolutions it may be taken
    fmt = options.get("format")
    if fmt is not None and fmt.lower() not in FORMAT_EXTENSIONS:
        raise ValueError('format is tiff, png or jpeg, not "%s"' % fmt)
    options = dict(options, screen=screen, dpi=dpi)
    options.setdefault("threads", 1)  # the workers' threads run a file each

    started = time.monotonic()
    os.makedirs(out_dir, exist_ok=True)
    manifest_path = os.fspath(manifest) if manifest is not None else os.path.join(out_dir, "manifest.jsonl")
    earlier = _read_manifest(manifest_path)
    scans = find_scans(in_dir, out_dir)
    kept, pending, rows = [], [], []
    for relative in scans:
        dst = os.path.join(out_dir, output_name(relative, fmt))
        if os.path.exists(dst):
            row = earlier.get(relative)
            if row is None or row.get("status") not in KEPT_STATUSES:
                row = {"file": relative, "status": "skipped", "seconds": 0.0, "screen": None, "error": None}
            kept.append(row)
        else:
            pending.append((os.path.join(in_dir, relative), dst, relative))
    book = _Manifest(manifest_path, kept)
    shown = _Progress(len(scans), progress)
    summary = Summary(manifest=manifest_path)
    for row in kept:
        summary.skipped += 1
        shown.counts["skipped"] += 1

    own_cluster = None
    try:
        if pending:
            if client is None:
                if scheduler is None:
                    own_cluster = _local_cluster(workers)
                    client = Client(own_cluster)
                else:
                    client = Client(scheduler)
                own_client = client
            else:
                own_client = None
            try:
                # Keys of this run's own: a run after another on the same
                # client must not be handed the results of the first.
                run_key = uuid.uuid4().hex[:12]
                futures = {client.submit(descreen_task, src, dst, relative, options,
                                         key="descreen-%s-%s" % (run_key, relative), pure=False):
                           relative for src, dst, relative in pending}
                for future in as_completed(futures):
                    try:
                        row = future.result()
                    except BaseException as error:  # a cancelled future raises no Exception
                        if isinstance(error, (KeyboardInterrupt, SystemExit)):
                            raise
                        # The task itself never raises: this is a task that
                        # Dask gave up on (its workers kept dying).
                        row = {"file": futures[future], "status": "failed", "seconds": 0.0, "screen": None,
                               "error": "the task was lost: %s" % (str(error) or type(error).__name__)}
                    book.write(row)
                    rows.append(row)
                    shown.update(row)
                    setattr(summary, row["status"], getattr(summary, row["status"]) + 1)
            finally:
                if own_client is not None:
                    own_client.close()
    finally:
        book.close()
        shown.end()
        if own_cluster is not None:
            own_cluster.close()
    summary.rows = kept + rows
    summary.seconds = time.monotonic() - started
    return summary


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m descreen.batch",
        description="Descreen every scan under IN_DIR into OUT_DIR on Dask distributed, one task per file.")
    parser.add_argument("in_dir", metavar="IN_DIR")
    parser.add_argument("out_dir", metavar="OUT_DIR")
    parser.add_argument("--screen", required=True, help="screen ruling in lines per inch (150, 60/cm), or auto")
    parser.add_argument("--dpi", required=True, type=int, help="output resolution")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler to run on (tcp://host:8786)")
    where.add_argument("--workers", type=int, metavar="N", help="worker processes on this machine (the cores are shared among them)")
    parser.add_argument("--scanner-dpi", type=int, help="the scanner resolution, for files with none or a wrong one")
    parser.add_argument("--method", type=int, default=2, choices=(1, 2))
    parser.add_argument("--prefilter", default="auto", choices=("auto", "on", "off"))
    parser.add_argument("--format", choices=("tiff", "png", "jpeg"), help="the outputs' format (default: each input's)")
    parser.add_argument("--compression", choices=("none", "lzw", "deflate", "zstd"))
    parser.add_argument("--quality", type=int)
    parser.add_argument("--manifest", metavar="PATH", help="the manifest file (default OUT_DIR/manifest.jsonl)")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress lines")
    args = parser.parse_args(argv)
    screen = args.screen
    if screen != "auto":
        screen = int(screen) if screen.isdigit() else screen
    options = {k: v for k, v in (("scanner_dpi", args.scanner_dpi), ("format", args.format),
                                 ("compression", args.compression), ("quality", args.quality)) if v is not None}
    try:
        summary = run(args.in_dir, args.out_dir, screen=screen, dpi=args.dpi, scheduler=args.scheduler,
                      workers=args.workers, manifest=args.manifest, progress=not args.quiet, method=args.method,
                      prefilter=args.prefilter, **options)
    except (ValueError, TypeError) as error:
        parser.exit(2, "descreen.batch: %s\n" % error)
    except KeyboardInterrupt:
        sys.stderr.write("\ndescreen.batch: interrupted; run it again to finish the rest\n")
        return 130
    sys.stderr.write("descreen.batch: %d done, %d failed, %d skipped in %.1f s; manifest %s\n" % (
        summary.done, summary.failed, summary.skipped, summary.seconds, summary.manifest))
    return 1 if summary.failed else 0


if __name__ == "__main__":
    sys.exit(main())
