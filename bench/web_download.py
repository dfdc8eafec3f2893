#!/usr/bin/env python3
"""The engine's HTTP download against curl, both from the local test server
in the same run, alternating; then a resume of a half-done file, whose bytes
on the wire come from the server's log.

    tools/wine-session.sh python3 bench/web_download.py [--smoke] [--mb N] [--rounds R]

The engine's time is taken inside its process (no Wine start-up), curl's by
curl itself. Medians and their ratio are printed (goal: the engine within
1.5 times curl's time); nothing is asserted on time. A download that does not
give the file, or a resume that fetches more than the rest, fails.
"""
import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VEK_SOURCE", os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import vektest  # noqa: E402
from webserver import WebServer  # noqa: E402

GOAL_RATIO = 1.5
OVERLAP = 2048


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def engine_download(bench, url, target, resume=False):
    args = [bench, url, vektest.winpath(target)] + (["--resume"] if resume else [])
    p = vektest.wine(args, timeout=1800)
    out = p.stdout.decode("utf-8", "replace")
    m = re.search(r"ms: ([\d.]+)", out)
    if p.returncode != 0 or not m:
        raise SystemExit("engine download failed: %s %s" % (p.returncode, out))
    return float(m.group(1))


def curl_download(url, target):
    p = subprocess.run(["curl", "-s", "-o", target, "-w", "%{time_total}", url], capture_output=True, check=True)
    return float(p.stdout.decode()) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--mb", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    mb, rounds = (2, 1) if args.smoke else (args.mb, args.rounds)
    work = tempfile.mkdtemp(prefix="vek-dlbench-")
    try:
        site = os.path.join(work, "site")
        os.makedirs(site)
        block = os.path.join(site, "block.7zip")
        with open(block, "wb") as f:
            for _ in range(mb):
                f.write(os.urandom(1 << 20))
        digest = sha(block)
        # The engine binds its archive library at load: it must lie beside the program.
        bench = os.path.join(work, "download_bench.exe")
        shutil.copyfile(os.path.join(vektest.BUILD, "bench", "download_bench.exe"), bench)
        shutil.copyfile(vektest.ARCHIVE_LIBRARY, os.path.join(work, "vek.lib"))
        engine_run = lambda u, t: engine_download(bench, u, t)
        server = WebServer(site)
        url = server.url("plain", "block.7zip")
        engine, curl = [], []
        for _ in range(rounds):
            for name, fn, times in (("engine", engine_run, engine), ("curl", curl_download, curl)):
                target = os.path.join(work, name + ".bin")
                if os.path.exists(target):
                    os.remove(target)
                times.append(fn(url, target))
                if sha(target) != digest:
                    raise SystemExit(name + " gave a different file")
        e, c = statistics.median(engine), statistics.median(curl)
        print("download of %d MB: engine median %.0f ms, curl median %.0f ms, ratio %.2f (goal <= %.1f)"
              % (mb, e, c, e / c if c else float("inf"), GOAL_RATIO))

        half = os.path.join(work, "half.bin")
        size = os.path.getsize(block)
        with open(block, "rb") as src, open(half, "wb") as dst:
            dst.write(src.read(size // 2))
        start = len(server.requests())
        ms = engine_download(bench, url, half, resume=True)
        sent = sum(e["sent"] for e in server.requests()[start:] if e["method"] == "GET")
        rest = size - (size // 2 - OVERLAP)
        print("resume of a half-done file: %.0f ms, %d bytes on the wire for a rest of %d" % (ms, sent, rest))
        server.stop()
        if sha(half) != digest:
            raise SystemExit("the resumed file differs")
        if sent != rest:
            raise SystemExit("the resume fetched %d bytes, not the rest %d" % (sent, rest))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
