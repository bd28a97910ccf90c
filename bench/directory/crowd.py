#!/usr/bin/env python3
"""The service under a crowd: how long a legitimate client waits for version.html while one address
tries to hold 4 000 idle connections (each sending a byte now and then, reconnecting when the
service closes it) and another runs firewall tests against a listener that trickles its answer.

  python3 bench/directory/crowd.py BUILD/src/directory/ambrelle-directory [--seconds 20]

Everything runs on loopback addresses of this machine (127.0.0.2 the crowd, 127.0.0.3 the tester,
127.0.0.1 the client), with the service on a SQLite file in a temporary folder.
"""
import argparse
import resource
import selectors
import socket
import statistics
import subprocess
import tempfile
import threading
import time


def start_service(binary, folder):
    process = subprocess.Popen([binary, "--listen", "127.0.0.1", "--port", "0", "--database",
                                folder + "/directory.sqlite", "--set", "test_limit=0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = process.stdout.readline()
    return process, int(line.rsplit(":", 1)[1])


def crowd(port, stop, held):
    """Keeps up to 4 000 connections from 127.0.0.2, a byte every 10 s on each."""
    selector = selectors.DefaultSelector()
    open_sockets = {}
    while not stop.is_set():
        while len(open_sockets) < 4000 and not stop.is_set():
            s = socket.socket()
            s.setblocking(False)
            s.bind(("127.0.0.2", 0))
            try:
                s.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                break
            open_sockets[s] = 0.0
            selector.register(s, selectors.EVENT_READ)
        now = time.time()
        for key, _ in selector.select(timeout=0.2):
            s = key.fileobj
            try:
                if s.recv(4096):
                    continue
            except OSError:
                pass
            selector.unregister(s)
            del open_sockets[s]
            s.close()
        for s, last in list(open_sockets.items()):
            if now - last >= 10:
                try:
                    s.send(b"G")
                    open_sockets[s] = now
                except OSError:
                    pass
        held.append(len(open_sockets))
    for s in open_sockets:
        s.close()


def trickling_listener(stop):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.3", 0))
    listener.listen(256)
    listener.settimeout(0.2)

    def trickle(c):
        for byte in b"HTTP/1.0 200 OK\r\n\r\n":
            if stop.wait(2.9):
                break
            try:
                c.send(bytes([byte]))
            except OSError:
                break
        c.close()

    def accept():
        while not stop.is_set():
            try:
                c, _ = listener.accept()
            except socket.timeout:
                continue
            threading.Thread(target=trickle, args=(c,), daemon=True).start()
    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def tester(port, web_port, stop, count):
    body = b"ip=127.0.0.3&port=%d&page=testserver.html" % web_port
    while not stop.is_set():
        try:
            s = socket.socket()
            s.bind(("127.0.0.3", 0))
            s.connect(("127.0.0.1", port))
            s.sendall(b"POST /testserver.html HTTP/1.0\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
            while s.recv(4096):
                pass
            s.close()
            count[0] += 1
        except OSError:
            time.sleep(0.05)


def timed_version(port):
    """Milliseconds until the whole answer; a request not answered within 5 s counts as 5 000."""
    started = time.perf_counter()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"GET /version.html? HTTP/1.0\r\nUser-Agent: Ambrelle/1.05\r\n\r\n")
            data = b""
            while chunk := s.recv(4096):
                data += chunk
        if b"OK " not in data:
            return 5000.0
    except OSError:
        return 5000.0
    return (time.perf_counter() - started) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    with tempfile.TemporaryDirectory() as folder:
        service, port = start_service(args.binary, folder)
        stop = threading.Event()
        held, tests = [], [0]
        try:
            web_port = trickling_listener(stop)
            threads = [threading.Thread(target=crowd, args=(port, stop, held), daemon=True)]
            threads += [threading.Thread(target=tester, args=(port, web_port, stop, tests), daemon=True)
                        for _ in range(30)]
            for t in threads:
                t.start()
            time.sleep(2)
            times = []
            deadline = time.time() + args.seconds
            while time.time() < deadline:
                times.append(timed_version(port))
                time.sleep(0.05)
            stop.set()
        finally:
            service.terminate()
            service.wait()
        times.sort()
        print(f"version.html: {len(times)} requests, median {statistics.median(times):.1f} ms, "
              f"p90 {times[int(len(times) * 0.9)]:.1f} ms, worst {times[-1]:.1f} ms")
        print(f"the crowd held up to {max(held) if held else 0} sockets open on its side; "
              f"{tests[0]} firewall tests answered")


if __name__ == "__main__":
    main()
