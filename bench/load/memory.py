#!/usr/bin/env python3
"""Ambrelle's memory: resident size of idle console mode, and over a million requests.

Starts Ambrelle in console mode (64 workers, logging on) on the load benchmark's document root,
reads VmRSS when idle, then drives it with wrk ("Connection: close") over a mix of the page, the
100 KB file, the listing, a missing file and the page behind Basic authentication, in rounds of
about 100 000 requests (counted from the access log), and prints VmRSS and the open descriptors
after each round. Usage: bench/load/memory.py [--requests N] [--bin build/bench]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (the load benchmark's servers and document root)


def count_lines(path):
    try:
        with open(path, "rb") as f:
            return sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
    except OSError:
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--requests", type=int, default=1_000_000)
    parser.add_argument("--bin", default=os.path.join(run.ROOT, "build", "bench"))
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="ambrelle-memory-")
    os.makedirs(os.path.join(work, "bin"))
    shutil.copy(os.path.join(args.bin, "ambrelle"), os.path.join(work, "bin", "ambrelle"))
    docroot = os.path.join(work, "docroot")
    run.make_docroot(docroot)
    server = run.Server("ambrelle", "ambrelle (64 workers)", run.start_ambrelle, workers=64)
    server.start(work, docroot)
    pid = server.processes[0].pid
    log = os.path.join(work, "ambrelle-64", "access.log")
    try:
        time.sleep(2)
        print(f"idle console mode: VmRSS {run.read_status_kib(pid, 'VmRSS')} KiB")
        paths = ["/page.html", "/file100k.bin", "/dir200/", "/missing.html", "/private/page.html"]
        print("| requests | VmRSS KiB | descriptors |\n|---|---|---|")
        rate = None
        done = 0
        while done < args.requests:
            for path in paths:
                auth = path.startswith("/private/")
                seconds = 1 if rate is None else max(1, int(100_000 / len(paths) / rate + 0.5))
                result = run.run_wrk(server.port, path, auth, 64, seconds)
                rate = rate or result["rps"]
            done = count_lines(log)
            fds = len(os.listdir(f"/proc/{pid}/fd"))
            print(f"| {done} | {run.read_status_kib(pid, 'VmRSS')} | {fds} |", flush=True)
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
