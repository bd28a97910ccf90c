#!/usr/bin/env python3
"""Checks the layering of src/: which folders may include operating-system and toolkit headers, and
that no header includes itself through others (an include circle). Prints every breach and exits
with 1 when there is one.

  python3 scripts/check_layers.py [--units] [source folder]    (default: src/ beside this script)

Each folder of src/ is a floor and may include only its own floor and the floors below it (FLOORS);
an upward include fails here instead of at the linker. Units (a file and its header counting as one)
that include each other, directly or in a longer circle, fail too: a unit's header is its contract,
and two contracts that need each other are one unit split in two. --units lists the circles between
units only.
"""
import os
import re
import sys

# Headers of the operating system: only the platform layer and the toolkit's backend use them.
OS_HEADER = re.compile(
    r"^(sys/|linux/|netinet/|arpa/|net/|unistd\.h$|fcntl\.h$|poll\.h$|pthread\.h$|spawn\.h$|dlfcn\.h$|"
    r"dirent\.h$|termios\.h$|netdb\.h$|signal\.h$|pwd\.h$|grp\.h$|sched\.h$|semaphore\.h$|syslog\.h$|"
    r"ifaddrs\.h$|crypt\.h$|glob\.h$|fnmatch\.h$|utime\.h$|"
    # and of Windows (the headers' names are matched in any letter case, as its compilers do)
    r"(?i:windows\.h$|winsock2?\.h$|ws2tcpip\.h$|mswsock\.h$|iphlpapi\.h$|shlobj\.h$|knownfolders\.h$|"
    r"shellapi\.h$|commctrl\.h$|shobjidl\.h$|ras\.h$|raserror\.h$|sddl\.h$|aclapi\.h$|winternl\.h$|io\.h$|direct\.h$|process\.h$))")
# Headers of the desktop toolkit and the display: only its backend uses them.
TOOLKIT_HEADER = re.compile(r"^(wx/|X11/|gtk/|gdk/|glib|cairo)")
# The platform layer's own headers stay neutral: only its implementation folders include the system's.
OS_LAYERS = ("platform/posix/", "platform/win32/", "ui/wx/", "ui/win32/")
TOOLKIT_LAYERS = ("ui/wx/",)
# What each folder of src/ may include besides itself: the link lines of CMakeLists.txt as a table.
# A folder below src/ (ui/wx/, platform/posix/) belongs to its top folder's floor. The directory
# service is a program of its own: it stands on the core and the platform layer only, never on the
# desktop program's ui or shell.
FLOORS = {
    "platform": (),
    "core": ("platform",),
    "ui": ("platform",),
    "server": ("core", "ui", "platform"),
    "network": ("server", "core", "ui", "platform"),
    "shell": ("network", "server", "core", "ui", "platform"),
    "installer": ("shell", "network", "server", "core", "ui", "platform"),
    "directory": ("core", "platform"),
}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def unit(path):
    return os.path.splitext(path)[0]


def circles(graph):
    """Each circle of the graph once, as a list of its nodes."""
    state, stack, found, seen = {}, [], [], set()

    def walk(node):
        state[node] = 1
        stack.append(node)
        for target in sorted(graph.get(node, ())):
            if state.get(target) == 1:
                circle = stack[stack.index(target):]
                if frozenset(circle) not in seen:
                    seen.add(frozenset(circle))
                    found.append(circle + [target])
            elif target not in state:
                walk(target)
        stack.pop()
        state[node] = 2

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in state:
            walk(node)
    return found


def main():
    arguments = [a for a in sys.argv[1:] if a != "--units"]
    only_units = "--units" in sys.argv[1:]
    root = arguments[0] if arguments else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    root = os.path.normpath(root)
    problems = []
    graph = {}  # unit -> units it includes
    headers = {}  # header -> headers it includes
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            edges = graph.setdefault(unit(relative), set())
            header_edges = headers.setdefault(relative, set()) if relative.endswith(".h") else set()
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    kind, header = match.groups()
                    if kind == "<":
                        if TOOLKIT_HEADER.match(header) and not relative.startswith(TOOLKIT_LAYERS):
                            problems.append(f"{relative}:{number}: toolkit header <{header}> outside src/ui/wx/")
                        elif OS_HEADER.match(header) and not relative.startswith(OS_LAYERS):
                            problems.append(f"{relative}:{number}: system header <{header}> outside src/platform/posix/ and src/platform/win32/")
                    elif os.path.exists(os.path.join(root, header)):
                        floor, target = relative.split("/")[0], header.split("/")[0]
                        if floor in FLOORS and target != floor and target not in FLOORS[floor]:
                            problems.append(f"{relative}:{number}: {floor}/ includes \"{header}\" of a floor it does not stand on")
                        header_edges.add(header)
                        if unit(header) != unit(relative):
                            edges.add(unit(header))
    if only_units:
        problems = []
    else:
        for circle in circles(headers):
            problems.append("include circle: " + " -> ".join(circle))
    for circle in circles(graph):
        problems.append("units that include each other: " + " -> ".join(circle))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"layering: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
