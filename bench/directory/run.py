"""Load benchmark of ambrelle-directory.

Every server runs in the foreground as the current user (PostgreSQL as "nobody" when run as root)
on its own loopback port, with its files in one temporary folder; nothing outside it is touched.
Cases, each driven by wrk at --clients connections for --duration seconds, --rounds times in an
order that rotates from round to round (the median round is reported):
  redirect   GET /<member> of a random linked member: the 302 to the member's computer
  link       POST /registerip.html of a random member, exactly as the client's body
with every request on a connection of its own ("Connection: close", as the client and browsers
following a public address mostly do) and, for redirects, also on kept-alive connections.
The ceiling is nginx answering every request with a fixed 302 and no logging.
"""
import argparse
import concurrent.futures
import os
import pwd
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)
import crypt  # noqa: E402 (the system's DES crypt, as the client hashes; deprecated in Python 3.11)

MEMBERS = 256
SALT_ALPHABET = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port, request):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(request)
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data


def post(port, page, body):
    body = body.encode("latin-1")
    return exchange(port, b"POST /%s HTTP/1.0\r\nContent-Length: %d\r\nUser-Agent: Ambrelle/1.05\r\n\r\n%s"
                    % (page.encode(), len(body), body))


def wait_for_port(port, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def start_nginx(work, port):
    folder = os.path.join(work, "nginx")
    os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
    user = "user root root;" if os.geteuid() == 0 else ""
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        f.write(f"""
{user}
worker_processes auto;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 8192; }}
http {{
  access_log off;
  client_body_temp_path {folder}/tmp/body;
  proxy_temp_path {folder}/tmp/proxy;
  fastcgi_temp_path {folder}/tmp/fastcgi;
  uwsgi_temp_path {folder}/tmp/uwsgi;
  scgi_temp_path {folder}/tmp/scgi;
  server {{
    listen 127.0.0.1:{port} backlog=4096;
    location / {{ return 302 http://127.0.0.1:8080/; }}
  }}
}}
""")
    process = subprocess.Popen(["nginx", "-p", folder, "-e", f"{folder}/error.log", "-c", f"{folder}/nginx.conf"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_port(port)
    return process


class Postgres:
    def __init__(self, work):
        self.folder = os.path.join(work, "pg")
        os.makedirs(os.path.join(self.folder, "socket"))
        versions = sorted(os.listdir("/usr/lib/postgresql"), key=int, reverse=True)
        self.bin = f"/usr/lib/postgresql/{versions[0]}/bin"
        self.user = None
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            self.user = (nobody.pw_uid, nobody.pw_gid)
            for p in (self.folder, os.path.join(self.folder, "socket")):
                os.chown(p, *self.user)
        self.run([f"{self.bin}/initdb", "-D", f"{self.folder}/data", "-A", "trust", "-U", "directory", "--no-sync"])
        self.server = self.spawn([f"{self.bin}/postgres", "-D", f"{self.folder}/data", "-k", f"{self.folder}/socket",
                                  "-c", "listen_addresses=", "-c", "max_connections=300", "-c", "fsync=off",
                                  "-c", "synchronous_commit=off", "-p", "5432"])
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                if "ready" in open(f"{self.folder}/data/postmaster.pid").read():
                    break
            except OSError:
                pass
            time.sleep(0.05)
        self.run([f"{self.bin}/createdb", "-h", f"{self.folder}/socket", "-U", "directory", "bench"])
        self.location = f"postgres:host={self.folder}/socket port=5432 user=directory dbname=bench"

    def demote(self):
        if self.user:
            os.setgid(self.user[1])
            os.setuid(self.user[0])

    def run(self, argv):
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=self.demote)

    def spawn(self, argv):
        return subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=self.demote)

    def stop(self):
        self.server.send_signal(signal.SIGINT)
        self.server.wait()


def start_directory(binary, work, name, database, threads, cache_ms):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    argv = [binary, "--listen", "127.0.0.1", "--port", "0", "--database", database,
            "--key-file", f"{folder}/service.key", "--set", "create_limit=0", "--set", "failed_link_limit=0",
            # every client of the benchmark comes from 127.0.0.1
            "--set", "address_connection_limit=100000", "--set", "failing_source_limit=0"]
    if threads:
        argv += ["--set", f"threads={threads}"]
    if cache_ms is not None:
        argv += ["--set", f"redirect_cache_ms={cache_ms}"]
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=open(f"{folder}/stderr.txt", "w"), text=True)
    line = process.stdout.readline()
    match = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
    if not match:
        raise RuntimeError(f"{name} did not start: {line!r} {open(f'{folder}/stderr.txt').read()}")
    return process, int(match.group(1))


def prepare_members(port, work, name):
    """Makes MEMBERS accounts, links them all, and writes the wrk scripts for this service."""
    hashes = {}

    def create(i):
        member = f"m{i}"
        password = f"pw{i}"
        answer = post(port, "createmember.html", f"membername={member}&password={password}&challenge=1&response=x"
                      "&page=createmember.html&page=createmember.html")
        assert b"\nOK" in answer, answer
        salt = random.choice(SALT_ALPHABET) + random.choice(SALT_ALPHABET)
        hashes[member] = crypt.crypt(password, salt)
        if i == 0:
            with open(os.path.join(work, f"{name}-hash0"), "w") as f:
                f.write(hashes[member])

    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        list(pool.map(create, range(MEMBERS)))
    bodies = {}
    for member, hash in hashes.items():
        body = (f"membername={member}&password={hash}&port=8080&version=1.05&page=registerip.html"
                f"&ip=127.0.0.1&viewlevel=1")
        bodies[member] = body
        assert b"\nOK\n" in post(port, "registerip.html", body)
    redirect_lua = os.path.join(work, f"{name}-redirect.lua")
    with open(redirect_lua, "w") as f:
        f.write("local names = {" + ",".join(f'"/{m}"' for m in hashes) + "}\n")
        f.write("request = function()\n  return wrk.format(\"GET\", names[math.random(#names)])\nend\n")
    link_lua = os.path.join(work, f"{name}-link.lua")
    with open(link_lua, "w") as f:
        f.write("local bodies = {" + ",".join(f'"{b}"' for b in bodies.values()) + "}\n")
        f.write("request = function()\n  return wrk.format(\"POST\", \"/registerip.html\", nil, "
                "bodies[math.random(#bodies)])\nend\n")
    return redirect_lua, link_lua


def add_bulk_members(work, name, total, sqlite_path=None, postgres=None):
    """Fills the database up to `total` members, m256 to m<total-1>, each a copy of m0's account
    (its password tags do not depend on the name, so every copy has m0's password) and linked, and
    rewrites the wrk scripts to pick any of them. The rows go in by SQL, not through the service:
    a real account costs 20 ms of work to make."""
    if total <= MEMBERS:
        return None
    now = int(time.time())
    members = ("INSERT INTO members SELECT 'm' || i, 'm' || i, account_salt, password_tags, challenge, answer_hash, '', "
               "0, created_at FROM members, {series} WHERE name_key = 'm0'")
    registrations = (f"INSERT INTO registrations SELECT 'm' || i, '127.0.0.1', 8080, 1, '1.05', {now} FROM {{series}}")
    if sqlite_path:
        import sqlite3
        series = f"(WITH RECURSIVE n(i) AS (SELECT {MEMBERS} UNION ALL SELECT i + 1 FROM n WHERE i < {total - 1}) " \
                 "SELECT i FROM n)"
        db = sqlite3.connect(sqlite_path, timeout=60)
        db.execute(members.format(series=series))
        db.execute(registrations.format(series=series))
        db.commit()
        db.close()
    else:
        series = f"generate_series({MEMBERS}, {total - 1}) AS i"
        for statement in (members, registrations):
            postgres.run([f"{postgres.bin}/psql", "-h", f"{postgres.folder}/socket", "-U", "directory", "-d", "bench",
                          "-c", statement.format(series=series)])
    hash0 = open(os.path.join(work, f"{name}-hash0")).read()
    redirect_lua = os.path.join(work, f"{name}-redirect.lua")
    with open(redirect_lua, "w") as f:
        f.write(f"request = function()\n  return wrk.format(\"GET\", \"/m\" .. math.random(0, {total - 1}))\nend\n")
    link_lua = os.path.join(work, f"{name}-link.lua")
    with open(link_lua, "w") as f:
        # The members from 256 on have m0's password; below it, only m0 does.
        f.write(f"request = function()\n  local i = math.random({MEMBERS}, {total - 1})\n"
                f"  return wrk.format(\"POST\", \"/registerip.html\", nil, \"membername=m\" .. i .. "
                f"\"&password={hash0}"  # a hash of the usual salt alphabet needs no encoding
                f"&port=8080&version=1.05&page=registerip.html&ip=127.0.0.1&viewlevel=1\")\nend\n")
    return redirect_lua, link_lua


def run_wrk(port, script, clients, duration, close):
    argv = ["wrk", "-t", str(min(8, clients)), "-c", str(clients), "-d", f"{duration}s", "--latency"]
    if close:
        argv += ["-H", "Connection: close"]
    if script:
        argv += ["-s", script]
    argv.append(f"http://127.0.0.1:{port}/m1")
    out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    errors = re.search(r"Socket errors: (.*)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    p99 = re.search(r"99%\s+([\d.]+\w+)", out)
    return {"rate": rate, "p99": p99.group(1) if p99 else "?",
            "errors": (errors.group(1) if errors else "") + (f" non-2xx/3xx {non2xx.group(1)}" if non2xx else "")}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--clients", type=int, default=64)
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, default=0, help="the service's request threads (0: its default)")
    parser.add_argument("--redirect-cache-ms", type=int, default=None,
                        help="the service's redirect_cache_ms (default: its own, 1000; 0: every redirect asks the database)")
    parser.add_argument("--no-postgres", action="store_true")
    parser.add_argument("--members", type=int, default=MEMBERS,
                        help=f"members in each database (default {MEMBERS}; past it, copies of one account, 32 KiB each)")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="ambrelle-directory-bench-")
    os.chmod(work, 0o711)  # PostgreSQL, run as nobody, must reach its folder inside
    processes = []
    postgres = None
    try:
        nginx_port = free_port()
        processes.append(start_nginx(work, nginx_port))
        services = {}
        process, port = start_directory(args.binary, work, "sqlite", f"{work}/directory.sqlite", args.threads,
                                        args.redirect_cache_ms)
        processes.append(process)
        services["SQLite"] = (port,) + prepare_members(port, work, "sqlite")
        bulk = add_bulk_members(work, "sqlite", args.members, sqlite_path=f"{work}/directory.sqlite")
        if bulk:
            services["SQLite"] = (port,) + bulk
        if not args.no_postgres:
            postgres = Postgres(work)
            process, port = start_directory(args.binary, work, "postgres", postgres.location, args.threads,
                                            args.redirect_cache_ms)
            processes.append(process)
            services["PostgreSQL"] = (port,) + prepare_members(port, work, "postgres")
            bulk = add_bulk_members(work, "postgres", args.members, postgres=postgres)
            if bulk:
                services["PostgreSQL"] = (port,) + bulk
        cases = [("redirect, connection per request", True, "redirect"),
                 ("redirect, kept-alive connections", False, "redirect"),
                 ("link, connection per request", True, "link")]
        results = {}
        for round_number in range(args.rounds):
            for case, close, kind in cases:
                runners = [("nginx fixed 302", nginx_port, None)] if kind == "redirect" else []
                for name, (port, redirect_lua, link_lua) in services.items():
                    runners.append((name, port, redirect_lua if kind == "redirect" else link_lua))
                shift = round_number % len(runners)
                for name, port, script in runners[shift:] + runners[:shift]:
                    results.setdefault((case, name), []).append(run_wrk(port, script, args.clients, args.duration, close))
        print(f"| case ({args.clients} clients) | server | requests/s | p99 | vs ceiling | errors |")
        print("|---|---|---|---|---|---|")
        for case, close, kind in cases:
            ceiling = None
            if kind == "redirect":
                ceiling = statistics.median(r["rate"] for r in results[(case, "nginx fixed 302")])
            for (c, name), runs in results.items():
                if c != case:
                    continue
                middle = sorted(runs, key=lambda r: r["rate"])[len(runs) // 2]
                ratio = f"{middle['rate'] / ceiling:.2f}" if ceiling else ""
                errors = "; ".join(sorted({r["errors"] for r in runs if r["errors"]})) or "none"
                print(f"| {case} | {name} | {middle['rate']:.0f} | {middle['p99']} | {ratio} | {errors} |")
    finally:
        for p in processes:
            p.send_signal(signal.SIGTERM)
        for p in processes:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
        if postgres:
            postgres.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
