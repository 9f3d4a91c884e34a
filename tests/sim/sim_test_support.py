"""Shared set-up of the simulator tests: paths of the tools and of the real products."""
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOLS = os.path.join(REPO, "tools", "sim")
sys.path.insert(0, TOOLS)

SHARED = os.environ.get("CORVANE_SHARED_DATA", os.path.join(REPO, "tests", "data", "recordings"))
NAV = os.path.join(SHARED, "rinex", "brdc1180.21n")
SP3 = os.path.join(SHARED, "sp3", "COD0MGXFIN_20211180000_01D_05M_ORB.SP3")
DEMO = os.path.join(REPO, "data", "demo")


def require(*paths):
    missing = [p for p in paths if not os.path.exists(p)]
    if missing:
        raise SystemExit("missing test data: " + ", ".join(missing))


def require_tool(name):
    path = shutil.which(name)
    if path is None:
        raise SystemExit("missing tool: %s (Debian package rtklib)" % name)
    return path


def wait_listening(p, count, address="127.0.0.1"):
    """Reads the simulators' output until count of them listen on address."""
    seen = 0
    while seen < count:
        line = p.stdout.readline()
        if not line:
            raise AssertionError("the simulators ended early")
        if re.match(r"\[\w+\] listening on %s:\d+" % re.escape(address), line):
            seen += 1
