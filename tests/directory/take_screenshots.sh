#!/usr/bin/env bash
# Screenshots of the directory service's pages for docs/: the member directory, a member's offline
# page and the account page, rendered by headless Chromium. Everything runs in a network namespace
# of its own with only the loopback interface, so the browser cannot reach anything else.
# Usage (as root, after a build): bash tests/directory/take_screenshots.sh [BINARY]
set -euo pipefail
cd "$(dirname "$0")/../.."
binary=${1:-build/dev/src/directory/ambrelle-directory}
if [[ ${AMBRELLE_IN_NAMESPACE:-} != 1 ]]; then
  exec unshare --net env AMBRELLE_IN_NAMESPACE=1 bash "$0" "$@"
fi
ip link set lo up
work=$(mktemp -d)
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null; rm -rf "$work"' EXIT
"$binary" --listen 127.0.0.1 --port 0 --database "$work/d.sqlite" --set domain=dir.example.org \
  --set public_url_prefix=http://dir.example.org/ >"$work/out" 2>&1 &
service=$!
for _ in $(seq 1 300); do grep -q listening "$work/out" && break; sleep 0.01; done
port=$(grep -o '[0-9]*$' "$work/out" | head -1)
python3 - "$port" <<'PY'
import socket, sys, warnings
warnings.filterwarnings("ignore")
import crypt
port = int(sys.argv[1])
def post(page, body):
    body = body.encode()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b"POST /%s HTTP/1.0\r\nContent-Length: %d\r\n\r\n%s" % (page.encode(), len(body), body))
        while s.recv(4096):
            pass
for name, description in (("Alice", "Photos of my garden"), ("Bob_42", "Model trains"), ("Carol", "")):
    post("createmember.html", f"membername={name}&password=pw&challenge=1&response=x")
    post("registerip.html", f"membername={name}&password={crypt.crypt('pw', 'ab')}&port=8080&version=1.05"
         "&page=registerip.html&ip=127.0.0.1&viewlevel=1")
    if description:
        post("manageaccount.html", f"action=describe&membername={name}&password=pw&description={description.replace(' ', '+')}")
post("createmember.html", "membername=Dave&password=pw&challenge=1&response=x")
PY
shot() {
  chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
    --no-first-run --hide-scrollbars --window-size="$2" --screenshot="$PWD/docs/$1" "http://127.0.0.1:$port/$3" \
    >/dev/null 2>&1
}
shot directory-members.png 640,320 ""
shot directory-offline.png 640,220 Dave
shot directory-account.png 640,760 manageaccount.html
ls -l docs/directory-*.png
