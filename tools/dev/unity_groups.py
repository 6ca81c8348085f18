#!/usr/bin/env python3
"""Packs the files that cannot join their target's ordinary unity batches into
batches of their own.

A file listed in cmake/ZelvoUnityBuild.cmake clashes with some file of its
target, not with every file. This reads the file-local names of each listed
file (what its unnamed namespaces and file-scope `static`s declare) and packs
the files of one target into groups of at most 16 files that share no such
name; a file with a `using namespace` directive or a macro of its own stays
alone. Prints the table for cmake/ZelvoUnityGroups.cmake; a build then proves
it: a file whose group still fails to compile (a clash the reading missed;
unity_collisions.py names it) stays alone with --alone FILE, or for good in
the first part of the list in cmake/ZelvoUnityBuild.cmake.

  tools/dev/unity_groups.py <build dir> [--alone FILE]... > cmake/ZelvoUnityGroups.cmake
"""
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BATCH = 16

KEYWORDS = set("""
alignas alignof and asm auto bool break case catch char char8_t char16_t char32_t class
concept const consteval constexpr constinit const_cast continue co_await co_return
co_yield decltype default delete do double dynamic_cast else enum explicit export extern
false float for friend goto if inline int long mutable namespace new noexcept not nullptr
operator or private protected public register reinterpret_cast requires return short
signed sizeof static static_assert static_cast struct switch template this thread_local
throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t
while override final std size_t uint8_t uint16_t uint32_t uint64_t int8_t int16_t int32_t
int64_t string vector TEST TEST_F TEST_P EXPECT_EQ ASSERT_EQ
""".split())


def strip(text):
    """Removes comments, string and character literals (keeps line structure)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                i = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""')
            else:
                out.append(c)
                i += 1
        elif c in "\"'":
            if c == "'" and i > 0 and (text[i - 1].isalnum()):
                out.append(c)  # digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append('""')
        else:
            out.append(c)
            i += 1
    return "".join(out)


def local_names(path):
    """The names a file declares that another file of its batch would see."""
    text = strip(open(path, encoding="utf-8", errors="replace").read())
    names = set()
    for m in re.finditer(r"^\s*#\s*define\s+(\w+)", text, re.M):
        names.add("#" + m.group(1))
    for m in re.finditer(r"^\s*using\s+namespace\s+([\w:]+)\s*;", text, re.M):
        if not m.group(1).startswith("std"):
            names.add("using " + m.group(1))
    body = re.sub(r"^\s*#.*$", "", text, flags=re.M)
    # Walk the braces; remember which brace opened an unnamed namespace.
    stack = []  # kinds: 'anon', 'ns', 'other'
    token = re.compile(r"[A-Za-z_]\w*|[{}();=\[<]|::|.", re.S)
    prev = []  # recent tokens at the current statement of the current scope
    pending_anon = False
    pending_ns = False
    for m in token.finditer(body):
        t = m.group(0)
        if t.isspace():
            continue
        in_anon = bool(stack) and stack[-1] == "anon"
        at_file_scope = all(k == "ns" for k in stack)
        if t == "{":
            if pending_anon:
                stack.append("anon")
            elif pending_ns:
                stack.append("ns")
            else:
                if in_anon or at_file_scope:
                    record(prev, names, in_anon, True)
                stack.append("other")
            pending_anon = pending_ns = False
            prev = []
            continue
        if t == "}":
            if stack:
                stack.pop()
            prev = []
            continue
        if t == "namespace":
            pending_ns = True
            pending_anon = True
            prev = []
            continue
        if pending_anon and re.match(r"\w", t):
            pending_anon = False  # a named namespace
            continue
        if t == ";":
            if in_anon or at_file_scope:
                record(prev, names, in_anon, False)
            prev = []
            pending_anon = pending_ns = False
            continue
        prev.append(t)
    return names


def record(tokens, names, in_anon, braced):
    """Adds the name a declaration at namespace scope introduces."""
    if not tokens:
        return
    static = "static" in tokens
    if not in_anon and not static and tokens[0] not in ("using", "typedef"):
        return
    if tokens[0] == "using" and len(tokens) > 1 and tokens[1] == "namespace":
        return
    if tokens[0] in ("struct", "class", "enum", "union") or (
            tokens[0] == "template" and any(t in ("struct", "class") for t in tokens)):
        for i, t in enumerate(tokens):
            if t in ("struct", "class", "union") or (t == "enum"):
                rest = [x for x in tokens[i + 1:] if x not in ("class", "struct")]
                for x in rest:
                    if re.match(r"[A-Za-z_]\w*$", x) and x not in KEYWORDS:
                        names.add(x)
                        break
        if tokens[0] != "template":
            return
    if tokens[0] == "using":
        # An alias declared again to the same type is allowed; one to another
        # type shows in the build (then --alone). A using-declaration brings
        # in its last name.
        if "=" not in tokens:
            ids = [t for t in tokens if re.match(r"[A-Za-z_]\w*$", t)]
            if ids:
                names.add(ids[-1])
        return
    if tokens[0] == "typedef" and in_anon:
        ids = [t for t in tokens if re.match(r"[A-Za-z_]\w*$", t)]
        if ids:
            names.add(ids[-1])
        return
    # The name of a function or variable: the identifier before the first
    # '(', '=', '[' or '{' (or the last one of the declaration).
    stop = len(tokens)
    for i, t in enumerate(tokens):
        if t in ("(", "=", "[", "{"):
            stop = i
            break
    depth = 0
    for t in reversed(tokens[:stop]):
        if t == ">":
            depth += 1
        elif t == "<":
            depth -= 1
        elif depth <= 0 and re.match(r"[A-Za-z_]\w*$", t) and t not in KEYWORDS:
            names.add(t)
            return


def target_sources(build):
    """{target: [source, ...]} for every object of the build, from its
    compile commands (object paths name their target, batches list their
    members)."""
    out = {}
    for e in json.load(open(os.path.join(build, "compile_commands.json"))):
        obj = e.get("output") or re.search(r" -o (\S+)", e["command"]).group(1)
        m = re.search(r"CMakeFiles/([^/]+)\.dir/", obj)
        if not m:
            continue
        files = [e["file"]]
        if "/Unity/" in e["file"]:
            # A batch: its members are the files it includes.
            files = re.findall(r'^#include "([^"]+)"', open(e["file"]).read(), re.M)
        for f in files:
            out.setdefault(m.group(1), []).append(os.path.relpath(f, ROOT))
    return out


def skip_list():
    text = open(os.path.join(ROOT, "cmake", "ZelvoUnityBuild.cmake")).read()
    block = text[text.index("set(zelvo_unity_skip"):]
    block = block[:block.index("\n)")]
    files = re.findall(r"^\s+((?:src|tests)/\S+\.cpp)", block, re.M)
    return files


def main():
    build = sys.argv[1]
    alone = set()
    args = sys.argv[2:]
    while args:
        if args[0] == "--alone":
            alone.add(args[1])
            args = args[2:]
        else:
            sys.exit("usage: unity_groups.py <build dir> [--alone FILE]...")
    skips = skip_list()
    # Archive members that must stay alone are the ones the list names above
    # the "File-local names" comment.
    text = open(os.path.join(ROOT, "cmake", "ZelvoUnityBuild.cmake")).read()
    head = text[text.index("set(zelvo_unity_skip"):text.index("# File-local names")]
    keep_alone = set(re.findall(r"^\s+((?:src|tests)/\S+\.cpp)", head, re.M)) | alone
    targets = target_sources(build)
    print("# Written by tools/dev/unity_groups.py: the files of "
          "cmake/ZelvoUnityBuild.cmake's list,\n# packed per target into batches "
          "whose file-local names do not clash.\n# Each entry: <target> <group> <file>.")
    print("set(zelvo_unity_groups")
    for target in sorted(targets):
        files = [f for f in targets[target] if f in skips and f not in keep_alone]
        groups = []  # [(names, [files])]
        for f in sorted(files):
            names = local_names(os.path.join(ROOT, f))
            if any(n.startswith(("using ", "#")) for n in names):
                # A using directive or a macro reaches into every later
                # file of a batch: such a file stays on its own.
                continue
            for g in groups:
                if len(g[1]) < BATCH and not (g[0] & names):
                    g[0].update(names)
                    g[1].append(f)
                    break
            else:
                groups.append((set(names), [f]))
        for i, (_, members) in enumerate(groups):
            if len(members) < 2:
                continue
            for f in members:
                print(f"  {target} apart_{i} {f}")
    print(")")


if __name__ == "__main__":
    main()
