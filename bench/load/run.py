#!/usr/bin/env python3
"""Load benchmark: Ambrelle side by side with nginx, lighttpd, h2o and a fixed-answer ceiling server.

Every server gets the same document root on its own loopback port, access logging on, keep-alive
off (all clients send "Connection: close"), and directory listing, CGI and Basic authentication where
it has them. All configuration is generated into a temporary folder; nothing under /etc is read or
changed, and every server runs as the current user in the foreground of this script.

Usage: bench/load/run.py [--runs N] [--duration S] [--clients 1,16,64] [--cases page,100k,...]
                         [--servers ambrelle,nginx,...] [--json FILE] [--markdown FILE]
Run scripts/install-deps.sh bench first (bench/load/run.sh does both and builds the binaries).
"""
import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
USER, PASSWORD = "bench", "s3cret"
CPUS = os.cpu_count() or 2

CASES = {
    # name: (URL path, needs credentials, description)
    "page": ("/page.html", False, "1.5 KB page"),
    "100k": ("/file100k.bin", False, "100 KB file"),
    "10m": ("/file10m.bin", False, "10 MB file"),
    "listing": ("/dir200/", False, "listing of 200 files"),
    "cgi": ("/cgi-bin/hello.cgi", False, "tiny CGI script"),
    "auth": ("/private/page.html", True, "page behind Basic auth"),
}
# Cases the ceiling server takes part in (it answers the same 200 whatever is asked).
CEILING_CASES = {"page", "100k"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, process, timeout=10.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def http_status(port, path, auth):
    """One HTTP/1.0 request; the status code, or 0 when there was no answer."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            lines = [f"GET {path} HTTP/1.0", "Connection: close"]
            if auth:
                lines.append("Authorization: Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode())
            s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
            data = b""
            while len(data) < 64:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        m = re.match(rb"HTTP/1\.\d (\d+)", data)
        return int(m.group(1)) if m else 0
    except OSError:
        return 0


# ---------------------------------------------------------------------------------------------
# The shared document root.

def make_docroot(root):
    os.makedirs(root)
    body = "<p>" + "Ambrelle benchmark page. " * 58 + "</p>\n"
    page = f"<html><head><title>bench</title></head><body>\n{body}</body></html>\n"
    page = page[:1536 - 15] + "</body></html>\n"
    with open(os.path.join(root, "page.html"), "w") as f:
        f.write(page)
    with open(os.path.join(root, "file100k.bin"), "wb") as f:
        f.write(os.urandom(100 * 1024))
    with open(os.path.join(root, "file10m.bin"), "wb") as f:
        f.write(os.urandom(1024 * 1024) * 10)
    listing = os.path.join(root, "dir200")
    os.makedirs(listing)
    for i in range(200):
        with open(os.path.join(listing, f"document-{i:03d}.txt"), "w") as f:
            f.write("x" * (i * 7 % 5000))
    cgi = os.path.join(root, "cgi-bin")
    os.makedirs(cgi)
    script = os.path.join(cgi, "hello.cgi")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nhello from CGI\\n'\n")
    os.chmod(script, 0o755)
    private = os.path.join(root, "private")
    os.makedirs(private)
    shutil.copy(os.path.join(root, "page.html"), os.path.join(private, "page.html"))


def des_crypt(password, salt):
    # Traditional crypt through perl, which every peer's htpasswd reader understands too.
    out = subprocess.run(["perl", "-e", "print crypt($ARGV[0], $ARGV[1])", password, salt],
                         check=True, capture_output=True, text=True).stdout
    return out.strip()


# ---------------------------------------------------------------------------------------------
# Servers. Each start function returns (list of Popen, port) or raises RuntimeError.

class Server:
    def __init__(self, name, label, start, cases=None, workers=None):
        self.name, self.label, self.start_fn, self.cases, self.workers = name, label, start, cases, workers
        self.processes = []
        self.port = 0

    def start(self, work, docroot):
        self.port = free_port()
        self.processes = self.start_fn(work, docroot, self.port, self.workers)
        if not wait_port(self.port, self.processes[0]):
            self.stop()
            raise RuntimeError(f"{self.label} did not start (see {work})")

    def peak_memory_kib(self):
        # Sum of the high-water marks of the server's processes (master, workers, helpers).
        total = 0
        for pid in process_tree([p.pid for p in self.processes]):
            total += read_status_kib(pid, "VmHWM")
        return total

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in self.processes:
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        self.processes = []


def spawn(argv, log, env=None):
    out = open(log, "ab")
    return subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            env=env, start_new_session=True)


def process_tree(roots):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    seen, todo = [], list(roots)
    while todo:
        pid = todo.pop()
        if pid not in seen:
            seen.append(pid)
            todo.extend(children.get(pid, []))
    return seen


def read_status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def start_ceiling(work, docroot, port, workers):
    binary = os.path.join(work, "bin", "ambrelle_ceiling")
    return [spawn([binary, str(port), str(workers or CPUS)], os.path.join(work, "ceiling.log"))]


def registry_text(values, lists):
    def quote(text):
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
    key = "HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer"
    lines = ["REGEDIT4", "", f"[{key}]"]
    for name, value in values.items():
        lines.append(f'"{name}"=dword:{value:08x}' if isinstance(value, int) else f'"{name}"={quote(value)}')
    for list_name, entries in lists.items():
        lines += ["", f"[{key}\\{list_name}]"]
        lines += [f"{quote(k)}={quote(v)}" for k, v in entries]
    return "\n".join(lines) + "\n"


# Set from the command line: LD_PRELOAD for Ambrelle (--no-deferred-accept), or "".
AMBRELLE_PRELOAD = ""


def write_ambrelle_settings(folder, docroot, port, workers, drive=""):
    """The settings file of one Ambrelle; `drive` ("Z:") spells the paths as the Windows build under
    Wine names them."""
    registry = os.path.join(folder, "registry.reg")
    values = {
        "MajorVersion": 1, "MinorVersion": 5, "WSPort": port, "NumWSThreads": workers,
        "StartServerAtStartup": 1, "AllowDirListings": 1, "AllowCGI": 1, "CGITimeoutValue": 30,
        "CheckPassword": 1, "CheckPasswordPerPage": 1, "LogRequests": 1, "AllowRemoteUsers": 1,
        "DocRoot": drive + docroot + "/", "CGIBin": drive + docroot + "/cgi-bin/", "CGIBinSubFolder": "/cgi-bin/",
        "LogFilename": drive + os.path.join(folder, "access.log"), "ServerName": "bench",
    }
    lists = {
        "MimeTypes": [("html", "text/html"), ("htm", "text/html"), ("txt", "text/plain"),
                      ("bin", "application/octet-stream")],
        "Users": [(USER, des_crypt(PASSWORD, "bn"))],
        "RestrictedURIs": [(drive + docroot + "/private/", f'"{USER}"')],
    }
    with open(registry, "w") as f:
        f.write(registry_text(values, lists))
    return registry


def start_ambrelle(work, docroot, port, workers, binary_name="ambrelle"):
    folder = os.path.join(work, f"{binary_name}-{workers}")
    os.makedirs(folder, exist_ok=True)
    registry = write_ambrelle_settings(folder, docroot, port, workers)
    env = dict(os.environ, AMBRELLE_REGISTRY=registry, XDG_CONFIG_HOME=folder, XDG_RUNTIME_DIR=folder)
    env.pop("DISPLAY", None)
    if AMBRELLE_PRELOAD:
        env["LD_PRELOAD"] = AMBRELLE_PRELOAD
    binary = os.path.join(work, "bin", binary_name)
    return [spawn([binary, "--console", "--docroot", docroot, "--port", str(port)],
                  os.path.join(folder, "console.log"), env)]


def start_base(work, docroot, port, workers):
    # The build given with --base: the same configuration, for a before-and-after in one run.
    return start_ambrelle(work, docroot, port, workers, "ambrelle_base")


def wine_environment(work):
    return dict(os.environ, WINEPREFIX=os.path.join(work, "wine-prefix"), WINEDEBUG="-all")


def start_ambrelle_wine(work, docroot, port, workers):
    # The Windows build under Wine, with the Linux program's settings: what the Win32 layer costs
    # beyond Wine's own cost shows in its ratio to the Linux program.
    folder = os.path.join(work, f"wine-{workers}")
    os.makedirs(folder, exist_ok=True)
    registry = write_ambrelle_settings(folder, docroot, port, workers, drive="Z:")
    env = dict(wine_environment(work), AMBRELLE_REGISTRY="Z:" + registry,
               AMBRELLE_INSTANCE_SOCKET=f"ambrelle-bench-{port}")
    env.pop("DISPLAY", None)
    binary = os.path.join(work, "bin", "ambrelle.exe")
    return [spawn(["wine", binary, "--console", "--port", str(port)], os.path.join(folder, "console.log"), env)]


def start_nginx(work, docroot, port, workers):
    folder = os.path.join(work, f"nginx-{workers}")
    os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
    with open(os.path.join(folder, "htpasswd"), "w") as f:
        f.write(f"{USER}:{des_crypt(PASSWORD, 'bn')}\n")
    fcgi_socket = os.path.join(folder, "fcgiwrap.sock")
    if os.path.exists(fcgi_socket):
        os.unlink(fcgi_socket)  # left by an earlier instance (calibration): fcgiwrap would not bind
    # Run as root, nginx would hand its workers to nobody, who may not reach fcgiwrap's socket.
    user = "user root root;" if os.geteuid() == 0 else ""
    conf = f"""
{user}
worker_processes {workers};
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 8192; }}
http {{
  types {{ text/html html; text/plain txt; application/octet-stream bin; }}
  default_type application/octet-stream;
  access_log {folder}/access.log;
  keepalive_timeout 0;
  sendfile on;
  client_body_temp_path {folder}/tmp/body;
  proxy_temp_path {folder}/tmp/proxy;
  fastcgi_temp_path {folder}/tmp/fastcgi;
  uwsgi_temp_path {folder}/tmp/uwsgi;
  scgi_temp_path {folder}/tmp/scgi;
  server {{
    listen 127.0.0.1:{port} backlog=4096;
    root {docroot};
    location /dir200/ {{ autoindex on; }}
    location /private/ {{ auth_basic "bench"; auth_basic_user_file {folder}/htpasswd; }}
    location /cgi-bin/ {{
      fastcgi_pass unix:{fcgi_socket};
      fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
      fastcgi_param SCRIPT_NAME $fastcgi_script_name;
      fastcgi_param QUERY_STRING $query_string;
      fastcgi_param REQUEST_METHOD $request_method;
      fastcgi_param SERVER_PROTOCOL $server_protocol;
      fastcgi_param GATEWAY_INTERFACE CGI/1.1;
    }}
  }}
}}
"""
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        f.write(conf)
    # nginx itself forks no CGI: fcgiwrap does, one process per request, from a pool of children.
    wrapper = spawn(["fcgiwrap", "-c", str(max(4, workers)), "-s", f"unix:{fcgi_socket}"],
                    os.path.join(folder, "fcgiwrap.log"))
    server = spawn(["nginx", "-p", folder, "-e", f"{folder}/error.log", "-c", f"{folder}/nginx.conf"],
                   os.path.join(folder, "nginx.log"))
    return [server, wrapper]


def start_lighttpd(work, docroot, port, workers):
    folder = os.path.join(work, f"lighttpd-{workers}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "htpasswd"), "w") as f:
        f.write(f"{USER}:{des_crypt(PASSWORD, 'bn')}\n")
    conf = f"""
server.document-root = "{docroot}"
server.bind = "127.0.0.1"
server.port = {port}
server.modules = ("mod_auth", "mod_authn_file", "mod_cgi", "mod_dirlisting", "mod_accesslog")
server.errorlog = "{folder}/error.log"
accesslog.filename = "{folder}/access.log"
server.max-keep-alive-requests = 0
server.max-fds = 16384
server.listen-backlog = 4096
server.max-worker = {workers if workers > 1 else 0}
mimetype.assign = (".html" => "text/html", ".txt" => "text/plain", ".bin" => "application/octet-stream")
index-file.names = ("index.html")
$HTTP["url"] =~ "^/dir200/" {{ dir-listing.activate = "enable" }}
$HTTP["url"] =~ "^/cgi-bin/" {{ cgi.assign = (".cgi" => "") }}
auth.backend = "htpasswd"
auth.backend.htpasswd.userfile = "{folder}/htpasswd"
auth.require = ("/private/" => ("method" => "basic", "realm" => "bench", "require" => "valid-user"))
"""
    with open(os.path.join(folder, "lighttpd.conf"), "w") as f:
        f.write(conf)
    return [spawn(["lighttpd", "-D", "-f", f"{folder}/lighttpd.conf"], os.path.join(folder, "lighttpd.log"))]


def start_h2o(work, docroot, port, workers):
    folder = os.path.join(work, f"h2o-{workers}")
    os.makedirs(folder, exist_ok=True)
    # h2o's htpasswd reader knows {SHA} and $apr1$ hashes, not the traditional crypt.
    sha = base64.b64encode(hashlib.sha1(PASSWORD.encode()).digest()).decode()
    with open(os.path.join(folder, "htpasswd"), "w") as f:
        f.write(f"{USER}:{{SHA}}{sha}\n")
    user = f"user: {os.environ.get('USER') or 'root'}\n" if os.geteuid() == 0 else ""
    conf = f"""{user}listen:
  host: 127.0.0.1
  port: {port}
num-threads: {workers}
error-log: {folder}/error.log
access-log: {folder}/access.log
pid-file: {folder}/h2o.pid
file.mime.addtypes:
  text/html: .html
  application/octet-stream: .bin
hosts:
  default:
    paths:
      /dir200:
        file.dir: {docroot}/dir200
        file.dirlisting: ON
      /cgi-bin:
        file.dir: {docroot}/cgi-bin
        file.custom-handler:
          extension: .cgi
          fastcgi.spawn: "exec /usr/share/h2o/fastcgi-cgi"
      /private:
        mruby.handler: |
          require "htpasswd.rb"
          Htpasswd.new("{folder}/htpasswd", "bench")
        file.dir: {docroot}/private
      /:
        file.dir: {docroot}
"""
    with open(os.path.join(folder, "h2o.conf"), "w") as f:
        f.write(conf)
    return [spawn(["h2o", "-c", f"{folder}/h2o.conf"], os.path.join(folder, "h2o.log"))]


STARTERS = {"ceiling": start_ceiling, "ambrelle": start_ambrelle, "base": start_base, "nginx": start_nginx,
            "lighttpd": start_lighttpd, "h2o": start_h2o}


# ---------------------------------------------------------------------------------------------
# Load generators.

def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s)", text)
    value, unit = float(m.group(1)), m.group(2)
    return value / 1000 if unit == "us" else value * 1000 if unit == "s" else value


def run_wrk(port, path, auth, clients, duration):
    argv = ["wrk", "-H", "Connection: close", "-t", str(min(clients, 8)), "-c", str(clients),
            "-d", f"{duration}s", "--timeout", "10s", "--latency"]
    if auth:
        argv += ["-H", "Authorization: Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()]
    argv.append(f"http://127.0.0.1:{port}{path}")
    out = subprocess.run(argv, capture_output=True, text=True, timeout=duration + 60).stdout
    result = {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))}
    total = int(re.search(r"(\d+) requests in", out).group(1))
    for pct in ("50", "99"):
        m = re.search(rf"^\s+{pct}(?:\.000)?%\s+(\S+)", out, re.M)
        result["p" + pct] = to_ms(m.group(1)) if m else None
    # wrk counts every answer whose body ends with the close (no Content-Length: listings, error
    # and CGI pages) as a "read" error as well as a request; the server's access log shows those
    # requests were all answered, so only the other socket errors count here.
    errors = sum(int(x) for x in re.findall(r"(?:connect|write|timeout) (\d+)", out))
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    result["errors"] = errors + (int(m.group(1)) if m else 0)
    # Only answers that succeeded count: a server that refuses most requests quickly (lighttpd's
    # listing answers 503 to most of them under load) must not look fast.
    if total:
        result["rps"] *= max(0, total - result["errors"]) / total
    return result


def run_ab(port, path, auth, clients, duration):
    argv = ["ab", "-q", "-s", "10", "-t", str(duration), "-n", "10000000", "-c", str(clients)]
    if auth:
        argv += ["-A", f"{USER}:{PASSWORD}"]
    argv.append(f"http://127.0.0.1:{port}{path}")
    out = subprocess.run(argv, capture_output=True, text=True, timeout=duration + 60).stdout
    m = re.search(r"Requests per second:\s+([\d.]+)", out)
    if not m:
        return None
    result = {"rps": float(m.group(1))}
    for pct in ("50", "99"):
        m = re.search(rf"^\s+{pct}%\s+(\d+)", out, re.M)
        result["p" + pct] = float(m.group(1)) if m else None
    # A listing's length may differ between answers (ab counts that as "Length" failures): only
    # connection, receive and exception failures count here.
    failed = re.search(r"\(Connect: (\d+), Receive: (\d+), Length: \d+, Exceptions: (\d+)\)", out)
    non2xx = re.search(r"Non-2xx responses:\s+(\d+)", out)
    result["errors"] = (sum(int(x) for x in failed.groups()) if failed else 0) + (int(non2xx.group(1)) if non2xx else 0)
    complete = re.search(r"Complete requests:\s+(\d+)", out)
    if complete and int(complete.group(1)):
        total = int(complete.group(1))
        result["rps"] *= max(0, total - result["errors"]) / total
    return result


def median_of(runs):
    runs = [r for r in runs if r]
    if not runs:
        return None
    ordered = sorted(runs, key=lambda r: r["rps"])
    middle = dict(ordered[len(ordered) // 2])
    middle["errors"] = sum(r["errors"] for r in runs)
    return middle


def calibrate(name, work, docroot, duration, sizes):
    """The pool size at which a peer serves the small page fastest at 64 clients."""
    print(f"calibrating {name}", file=sys.stderr)
    best = None
    for size in sizes:
        server = Server(name, name, STARTERS[name], workers=size)
        try:
            server.start(work, docroot)
            rps = run_wrk(server.port, "/page.html", False, 64, duration)["rps"]
        except (RuntimeError, AttributeError, subprocess.TimeoutExpired):
            rps = 0
        finally:
            server.stop()
        print(f"  {name} with {size} workers: {rps:.0f} requests/s", file=sys.stderr)
        if best is None or rps > best[1]:
            best = (size, rps)
    return best[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--duration", type=int, default=2, help="seconds per run")
    parser.add_argument("--clients", default="1,16,64")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--servers", default="ceiling,nginx,lighttpd,h2o,ambrelle")
    parser.add_argument("--no-ab", action="store_true", help="wrk only")
    parser.add_argument("--no-calibrate", action="store_true", help="peers with one worker per core")
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bench"), help="folder with ambrelle and ambrelle_ceiling")
    parser.add_argument("--windows-bin", default=os.path.join(ROOT, "build", "windows"),
                        help="folder with ambrelle.exe, for the server 'wine'")
    parser.add_argument("--json")
    parser.add_argument("--markdown")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--base", help="folder with another build of ambrelle, run beside this one as 'base'")
    parser.add_argument("--no-deferred-accept", action="store_true",
                        help="Ambrelle without TCP_DEFER_ACCEPT: every connection goes through the head collector")
    args = parser.parse_args()
    clients = [int(c) for c in args.clients.split(",")]
    cases = args.cases.split(",")
    names = args.servers.split(",")

    work = tempfile.mkdtemp(prefix="ambrelle-load-")
    os.chmod(work, 0o755)
    os.makedirs(os.path.join(work, "bin"))
    for binary in ("ambrelle", "ambrelle_ceiling"):
        for folder in (args.bin, os.path.join(args.bin, "bench")):
            source = os.path.join(folder, binary)
            if os.path.exists(source):
                shutil.copy(source, os.path.join(work, "bin", binary))
                break
    if args.base:
        shutil.copy(os.path.join(args.base, "ambrelle"), os.path.join(work, "bin", "ambrelle_base"))
        names.append("base")
    if args.no_deferred_accept:
        global AMBRELLE_PRELOAD
        preload = os.path.join(work, "bin", "libambrelle_no_deferred_accept.so")
        for folder in (args.bin, os.path.join(args.bin, "bench")):
            if os.path.exists(os.path.join(folder, "libambrelle_no_deferred_accept.so")):
                shutil.copy(os.path.join(folder, "libambrelle_no_deferred_accept.so"), preload)
        if not os.path.exists(preload):
            sys.exit("--no-deferred-accept: build the target ambrelle_no_deferred_accept first")
        AMBRELLE_PRELOAD = preload
    docroot = os.path.join(work, "docroot")
    make_docroot(docroot)
    if "wine" in names:
        shutil.copy(os.path.join(args.windows_bin, "ambrelle.exe"), os.path.join(work, "bin", "ambrelle.exe"))
        # A prefix of the benchmark's own; its first start takes seconds, so it is made here.
        subprocess.run(["wine", "wineboot", "--init"], env=wine_environment(work), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        subprocess.run(["wineserver", "--wait"], env=wine_environment(work), check=False)

    servers = []
    for name in names:
        if name in ("ambrelle", "base"):
            # The default pool of 10 at every client count, and a pool of 64 for 64 clients.
            servers.append(Server(name, f"{name} (10 workers)", STARTERS[name], workers=10))
            if 64 in clients:
                servers.append(Server(name, f"{name} (64 workers)", STARTERS[name], workers=64))
        elif name == "wine":
            # The shell script of the CGI case does not run on Windows.
            servers.append(Server("wine", "ambrelle.exe under Wine (10 workers)", start_ambrelle_wine,
                                  cases=set(CASES) - {"cgi"}, workers=10))
        elif name == "ceiling":
            # The ceiling too: with as many threads as cores it competes with wrk for them.
            size = CPUS if args.no_calibrate else calibrate("ceiling", work, docroot, args.duration,
                                                            sorted({2, 4, 8, CPUS}))
            servers.append(Server("ceiling", f"ceiling ({size} threads)", start_ceiling,
                                  cases=CEILING_CASES, workers=size))
        else:
            size = CPUS
            if not args.no_calibrate:
                size = calibrate(name, work, docroot, args.duration,
                                 sorted({1, 2, 4, 8, CPUS}) if name != "lighttpd" else sorted({1, 4, CPUS}))
            servers.append(Server(name, f"{name} ({size} workers)", STARTERS[name], workers=size))

    # Every server runs from the first case to the last, and each round of a case measures them one
    # after the other in an order that rotates from round to round. The machine's drift, which moves
    # absolute figures 2 to 3 times within minutes here, then touches every server of a case alike,
    # instead of whichever server happened to be measured during a slow spell.
    running = []
    for server in servers:
        try:
            server.start(work, docroot)
            running.append(server)
        except RuntimeError as error:
            print(error, file=sys.stderr)
    results = []  # dicts: server, label, case, clients, wrk, ab, memory
    try:
        for case in cases:
            path, auth, _ = CASES[case]
            takers = []
            for server in running:
                if server.cases and case not in server.cases:
                    continue
                status = http_status(server.port, path, auth)
                if server.name != "ceiling" and status != 200:
                    print(f"{server.label}: {case} answers {status}; skipped", file=sys.stderr)
                    continue
                takers.append(server)
            for n in clients:
                eligible = [s for s in takers if not s.label.endswith("(64 workers)") or n == 64]
                runs = {s.label: {"wrk": [], "ab": []} for s in eligible}
                for round_number in range(args.runs):
                    turn = round_number % len(eligible) if eligible else 0
                    order = eligible[turn:] + eligible[:turn]
                    for s in order:
                        runs[s.label]["wrk"].append(run_wrk(s.port, path, auth, n, args.duration))
                    if not args.no_ab:
                        for s in order:
                            runs[s.label]["ab"].append(run_ab(s.port, path, auth, n, args.duration))
                for s in eligible:
                    wrk = median_of(runs[s.label]["wrk"])
                    ab = None if args.no_ab else median_of(runs[s.label]["ab"])
                    results.append({"server": s.name, "label": s.label, "case": case,
                                    "clients": n, "wrk": wrk, "ab": ab})
                    print(f"{s.label:24} {case:8} c={n:<3} wrk {wrk['rps']:>9.0f}/s"
                          + (f"  ab {ab['rps']:>9.0f}/s" if ab else ""), file=sys.stderr)
        for server in running:
            memory = server.peak_memory_kib()
            for r in results:
                if r["label"] == server.label:
                    r["memory_kib"] = memory
    finally:
        for server in running:
            server.stop()

    table = render(results, cases, clients)
    print(table)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(table)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    if args.keep:
        print(f"kept {work}", file=sys.stderr)
    else:
        shutil.rmtree(work, ignore_errors=True)


def ambrelle_label_for(clients):
    return "ambrelle (64 workers)" if clients == 64 else "ambrelle (10 workers)"


def render(results, cases, clients):
    def fmt(value, digits=0):
        return "-" if value is None else f"{value:.{digits}f}"

    lines = [f"Machine: {CPUS} cores; wrk with Connection: close, ab with HTTP/1.0; "
             "requests/s is the median of the runs, counting successful answers only; latency in ms.", "",
             "| case | clients | server | wrk req/s | p50 | p99 | ab req/s | ab p50 | ab p99 | errors | peak MB |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    ratios = ["", "| case | clients | Ambrelle | best peer | ratio | ratio to ceiling | target |", "|---|---|---|---|---|---|---|"]
    windows = ["", "| case | clients | ambrelle.exe under Wine | ambrelle on Linux | ratio |", "|---|---|---|---|---|"]
    targets = {"page": 1.0, "100k": 1.0, "10m": 0.95, "listing": 1.0, "cgi": 1.0, "auth": None}
    for case in cases:
        for n in clients:
            rows = [r for r in results if r["case"] == case and r["clients"] == n]
            for r in rows:
                wrk, ab = r["wrk"], r["ab"] or {}
                errors = wrk["errors"] + (ab.get("errors") or 0)
                lines.append(f"| {CASES[case][2]} | {n} | {r['label']} | {fmt(wrk['rps'])} | {fmt(wrk['p50'], 2)} | "
                             f"{fmt(wrk['p99'], 2)} | {fmt(ab.get('rps'))} | {fmt(ab.get('p50'))} | {fmt(ab.get('p99'))} | "
                             f"{errors} | {fmt(r.get('memory_kib', 0) / 1024, 1)} |")
            ours = [r for r in rows if r["label"] == ambrelle_label_for(n)]
            peers = [r for r in rows if r["server"] not in ("ambrelle", "base", "ceiling", "wine")]
            wine = [r for r in rows if r["server"] == "wine"]
            linux = [r for r in rows if r["label"] == "ambrelle (10 workers)"]
            if wine and linux:
                windows.append(f"| {CASES[case][2]} | {n} | {fmt(wine[0]['wrk']['rps'])} | {fmt(linux[0]['wrk']['rps'])} | "
                               f"{wine[0]['wrk']['rps'] / linux[0]['wrk']['rps']:.2f} |")
            ceiling = [r for r in rows if r["server"] == "ceiling"]
            if ours and peers:
                best = max(peers, key=lambda r: r["wrk"]["rps"])
                ratio = ours[0]["wrk"]["rps"] / best["wrk"]["rps"]
                to_ceiling = f"{ours[0]['wrk']['rps'] / ceiling[0]['wrk']['rps']:.2f}" if ceiling else "-"
                target = targets.get(case)
                verdict = "-" if target is None else (f">= {target} met" if ratio >= target else f">= {target} MISSED")
                if ceiling and case in CEILING_CASES and n > 1:
                    verdict += "; ceiling >= 0.6 " + ("met" if ours[0]["wrk"]["rps"] / ceiling[0]["wrk"]["rps"] >= 0.6 else "MISSED")
                ratios.append(f"| {CASES[case][2]} | {n} | {ours[0]['label']} {fmt(ours[0]['wrk']['rps'])} | "
                              f"{best['label']} {fmt(best['wrk']['rps'])} | {ratio:.2f} | {to_ceiling} | {verdict} |")
    return "\n".join(lines + ratios + (windows if len(windows) > 3 else [])) + "\n"


if __name__ == "__main__":
    main()
