#!/usr/bin/env python3
"""HTTPS load benchmark: Ambrelle's secure listener beside nginx with the same certificate.

    python3 bench/load/https.py --bin build/bench [--duration 5] [--clients 16,64] [--nginx-workers 4]

Cases: the 1.5 KB page and the 10 MB file, a new connection (and a full handshake) per request with
wrk, and sequential connections with `openssl s_time`, new sessions against resumed ones. Both
servers log every request and answer with Connection: close. Prints one table with the ratio
Ambrelle / nginx of each row.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), 0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def start_ambrelle(binary, work, docroot, port, secure_port, workers):
    registry = os.path.join(work, "registry.reg")
    values = {"MajorVersion": 1, "MinorVersion": 5, "WSPort": port, "NumWSThreads": workers,
              "StartServerAtStartup": 1, "LogRequests": 1, "ServeSecure": 1, "SecurePort": secure_port}
    texts = {"DocRoot": docroot + "/", "LogFilename": os.path.join(work, "ambrelle-access.log")}
    lines = ["REGEDIT4", "", "[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]"]
    lines += [f'"{k}"=dword:{v:08x}' for k, v in values.items()]
    lines += [f'"{k}"="{v}"' for k, v in texts.items()]
    with open(registry, "w") as f:
        f.write("\n".join(lines) + "\n")
    env = dict(os.environ, AMBRELLE_REGISTRY=registry, XDG_CONFIG_HOME=work, XDG_RUNTIME_DIR=work)
    env.pop("DISPLAY", None)
    log = open(os.path.join(work, "ambrelle.log"), "w")
    return subprocess.Popen([binary, "--console"], env=env, stdout=log, stderr=log)


def start_nginx(work, docroot, port, certificate, workers):
    os.makedirs(os.path.join(work, "nginx-tmp"), exist_ok=True)
    user = "user root root;" if os.geteuid() == 0 else ""
    conf = f"""
{user}
worker_processes {workers};
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 8192; }}
http {{
  types {{ text/html html; application/octet-stream bin; }}
  access_log {work}/nginx-access.log;
  keepalive_timeout 0;
  sendfile on;
  client_body_temp_path {work}/nginx-tmp/body;
  proxy_temp_path {work}/nginx-tmp/proxy;
  fastcgi_temp_path {work}/nginx-tmp/fastcgi;
  uwsgi_temp_path {work}/nginx-tmp/uwsgi;
  scgi_temp_path {work}/nginx-tmp/scgi;
  server {{
    listen 127.0.0.1:{port} ssl backlog=4096;
    ssl_certificate {certificate};
    ssl_certificate_key {certificate};
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:SSL:10m;
    root {docroot};
  }}
}}
"""
    path = os.path.join(work, "nginx.conf")
    with open(path, "w") as f:
        f.write(conf)
    log = open(os.path.join(work, "nginx.log"), "w")
    return subprocess.Popen(["nginx", "-p", work, "-e", f"{work}/nginx-error.log", "-c", path],
                            stdout=log, stderr=log)


def wrk(url, clients, duration):
    threads = min(clients, 4)
    out = subprocess.run(["wrk", "-t", str(threads), "-c", str(clients), "-d", f"{duration}s",
                          "-H", "Connection: close", url], capture_output=True, text=True).stdout
    match = re.search(r"Requests/sec:\s+([\d.]+)", out)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", out)
    return float(match.group(1)) if match else 0.0, (errors.group(0) if errors else "")


def s_time(port, path, reuse, duration):
    out = subprocess.run(["openssl", "s_time", "-connect", f"127.0.0.1:{port}", "-www", path,
                          "-reuse" if reuse else "-new", "-time", str(duration)],
                         capture_output=True, text=True).stdout
    match = re.findall(r"([\d.]+) connections/user sec", out)
    return float(match[-1]) if match else 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/bench")
    parser.add_argument("--duration", type=int, default=5)
    parser.add_argument("--clients", default="16,64")
    parser.add_argument("--workers", type=int, default=10)
    parser.add_argument("--nginx-workers", type=int, default=4)
    args = parser.parse_args()
    binary = os.path.abspath(os.path.join(args.bin, "ambrelle"))
    work = tempfile.mkdtemp(prefix="ambrelle-https-bench-")
    docroot = os.path.join(work, "docroot")
    os.makedirs(docroot)
    with open(os.path.join(docroot, "page.html"), "w") as f:
        f.write("<html><body>" + "x" * 1500 + "</body></html>")
    with open(os.path.join(docroot, "10mb.bin"), "wb") as f:
        f.write(os.urandom(10 * 1024 * 1024))
    port, secure_port, nginx_port = free_port(), free_port(), free_port()
    servers = [start_ambrelle(binary, work, docroot, port, secure_port, args.workers)]
    try:
        if not wait_port(secure_port):
            sys.exit("Ambrelle did not start: see " + work)
        # The certificate Ambrelle made serves nginx too: the same key type and size on both sides.
        servers.append(start_nginx(work, docroot, nginx_port, os.path.join(work, "certificate.pem"),
                                   args.nginx_workers))
        if not wait_port(nginx_port):
            sys.exit("nginx did not start: see " + work)
        rows = []
        for clients in [int(c) for c in args.clients.split(",")]:
            for path, label in (("/page.html", "1.5 KB page"), ("/10mb.bin", "10 MB file")):
                c = min(clients, 16) if path == "/10mb.bin" else clients
                ours, our_errors = wrk(f"https://127.0.0.1:{secure_port}{path}", c, args.duration)
                theirs, their_errors = wrk(f"https://127.0.0.1:{nginx_port}{path}", c, args.duration)
                rows.append((f"{label}, new connection each, {c} clients (req/s)", ours, theirs,
                             (our_errors + " " + their_errors).strip()))
        for reuse in (False, True):
            ours = s_time(secure_port, "/page.html", reuse, args.duration)
            theirs = s_time(nginx_port, "/page.html", reuse, args.duration)
            kind = "resumed sessions" if reuse else "new sessions"
            rows.append((f"1.5 KB page, one client, {kind} (conn/s)", ours, theirs, ""))
        print(f"| case | Ambrelle | nginx ({args.nginx_workers} workers) | ratio |")
        print("|---|---:|---:|---:|")
        for name, ours, theirs, note in rows:
            ratio = ours / theirs if theirs else 0
            print(f"| {name} | {ours:.0f} | {theirs:.0f} | {ratio:.2f} |" + (f" {note}" if note else ""))
    finally:
        for server in servers:
            server.send_signal(signal.SIGTERM)
        for server in servers:
            try:
                server.wait(10)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
