#!/usr/bin/env python3
"""Finds the source files that cannot share a unity batch.

Builds a tree with ninja -k 0 and reads the compiler's errors: a file whose
file-local names (helpers in unnamed namespaces, static functions, using
directives) clash with another file of its batch is reported by the first
source file below the batch in the include chain. Prints those files relative
to the source root, one a line, for cmake/ZelvoUnityBuild.cmake.

  tools/dev/unity_collisions.py <build dir> [ninja targets...]
"""
import os
import re
import subprocess
import sys

build = sys.argv[1]
targets = sys.argv[2:]
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

run = subprocess.run(["ninja", "-C", build, "-k", "0"] + targets, capture_output=True, text=True)
chain = []
found = set()
member = re.compile(r"(?:In file included from|^\s+from) (\S+?):\d+[,:]")
error = re.compile(r"^(\S+?):\d+:\d+: error:")
for line in run.stdout.splitlines() + run.stderr.splitlines():
    m = member.search(line)
    if m:
        if line.startswith("In file included from"):
            chain = []
        chain.append(m.group(1))
        continue
    m = error.match(line)
    if m:
        files = [m.group(1)] + chain
        # The include chain runs from the innermost file outwards to the batch.
        sources = [f for f in files if re.search(r"\.(cpp|c)$", f)]
        if sources:
            found.add(os.path.relpath(os.path.realpath(sources[-1]), root))
for f in sorted(found):
    print(f)
sys.exit(0 if run.returncode == 0 else 1)
