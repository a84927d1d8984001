#!/usr/bin/python3
"""Counts, from a built tree, the calls that run up the layer order, and,
from the sources, the includes that do.

cmake/layers.cmake lists the source folders lowest first (PBX_LAYERS); each
folder is one static library, build/libpbx_<folder>.a. A call up a layer is
a symbol that a folder's library leaves undefined, that no library at or
below it defines, and that a library above it defines. Symbols are taken by
their demangled names (`nm -C`), global ones of any kind (text, data, bss,
read-only, weak, unique); each is counted once per library, under the
lowest library above it that defines it ("system>net" is a symbol of
libpbx_system.a defined first in libpbx_net.a). Symbols that no library
defines (the C and C++ libraries, the system libraries) are not counted.

An include up a layer is an #include "<folder>/..." in a file under
src/<lower folder>/ that names a higher folder's header: a lower layer that
includes a higher one's header could use its inline code, types and
constants without a symbol showing it, and builds again whenever that
header changes. Each is counted once per file and header. Their limits are
PBX_LAYER_UPWARD_INCLUDE_LIMITS; --record writes both lists.

    tools/layer_check.py build            the count per folder pair
    tools/layer_check.py build --files    and per source file
    tools/layer_check.py build --symbols  and each symbol
    tools/layer_check.py build --check    fails when a pair's count is above
                                          the limit recorded in
                                          cmake/layers.cmake
                                          (PBX_LAYER_UPWARD_LIMITS)
    tools/layer_check.py build --record   writes the present counts there
    tools/layer_check.py build --order    the folder order with the fewest
                                          calls up a layer (exact, over
                                          every order)
    tools/layer_check.py --includes-only --check
                                          the includes alone (no built
                                          tree needed); --source names the
                                          source folder (src)

The limits are those of the default build (RelWithDebInfo, no sanitizer):
other optimisation levels inline differently and leave other symbols
undefined.
"""
import argparse
import collections
import os
import re
import signal
import subprocess
import sys

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s*"([A-Za-z0-9_]+)/([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
DEFINED_KINDS = set("TDBRVWu")
LINE = re.compile(r"^(?P<member>[^:]*):\s*(?:[0-9a-fA-F]+)?\s+(?P<kind>[A-Za-z])\s+(?P<name>.*)$")


def cmake_list(text, variable):
    """The items of set(<variable> ...) in a CMake file, comments dropped."""
    match = re.search(r"set\(\s*" + variable + r"\b(.*?)\)", text, re.S)
    if not match:
        return None
    body = re.sub(r"#[^\n]*", "", match.group(1))
    return body.split()


def read_limits(path, text, variable):
    limits = {}
    for item in cmake_list(text, variable) or []:
        match = re.fullmatch(r"([a-z_]+)>([a-z_]+)=(\d+)", item)
        if not match:
            sys.exit(f"{path}: {variable}: cannot read {item!r}")
        limits[(match.group(1), match.group(2))] = int(match.group(3))
    return limits


def read_layers(path):
    with open(path) as f:
        text = f.read()
    layers = cmake_list(text, "PBX_LAYERS")
    if not layers:
        sys.exit(f"{path}: no set(PBX_LAYERS ...)")
    return text, layers, read_limits(path, text, "PBX_LAYER_UPWARD_LIMITS"), \
        read_limits(path, text, "PBX_LAYER_UPWARD_INCLUDE_LIMITS")


def read_includes(source, layers):
    """{(folder, higher folder): {"file -> header": file}} for the sources
    under source/<folder>/ of every folder of layers."""
    position = {folder: i for i, folder in enumerate(layers)}
    pairs = collections.defaultdict(dict)
    for folder in layers:
        top = os.path.join(source, folder)
        for root, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(root, name)
                relative = os.path.relpath(path, source)
                with open(path, errors="replace") as f:
                    for line in f:
                        match = INCLUDE.match(line)
                        if not match or match.group(1) not in position:
                            continue
                        higher = match.group(1)
                        if position[higher] > position[folder]:
                            header = f"{higher}/{match.group(2)}"
                            pairs[(folder, higher)][f"{relative} -> {header}"] = relative
    return pairs


def read_library(path):
    """(defined names, {undefined name: set of members using it})."""
    if not os.path.exists(path):
        sys.exit(f"{path} is missing: build the tree first")
    run = subprocess.run(["nm", "-A", "-C", "-g", path], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"nm {path}: {run.stderr.strip()}")
    defined = set()
    undefined = collections.defaultdict(set)
    prefix = path + ":"
    for line in run.stdout.splitlines():
        if not line.startswith(prefix):
            continue
        match = LINE.match(line[len(prefix):])
        if not match:
            continue
        kind, name = match.group("kind"), match.group("name")
        if kind == "U":
            undefined[name].add(match.group("member"))
        elif kind in DEFINED_KINDS:
            defined.add(name)
    for name in defined:
        undefined.pop(name, None)
    return defined, undefined


def read_tree(build, layers):
    libraries = {}
    for folder in layers:
        libraries[folder] = read_library(os.path.join(build, f"libpbx_{folder}.a"))
    return libraries


def upward(layers, libraries):
    """{(folder, higher folder): {symbol: members}} for the order given."""
    pairs = collections.defaultdict(dict)
    below = set()
    for i, folder in enumerate(layers):
        defined, undefined = libraries[folder]
        below |= defined
        for name, members in undefined.items():
            if name in below:
                continue
            for higher in layers[i + 1:]:
                if name in libraries[higher][0]:
                    pairs[(folder, higher)][name] = members
                    break
    return pairs


def best_order(layers, libraries):
    """The order with the fewest calls up a layer and that count: for each
    library the symbols it needs are grouped by the set of libraries that
    define them, and the cheapest order of every subset of libraries (as
    the lowest ones) is found from the cheapest orders of its subsets."""
    n = len(layers)
    index = {folder: i for i, folder in enumerate(layers)}
    definers = collections.defaultdict(int)
    for folder, (defined, _) in libraries.items():
        for name in defined:
            definers[name] |= 1 << index[folder]
    needs = []
    for folder in layers:
        masks = collections.Counter()
        for name in libraries[folder][1]:
            mask = definers.get(name, 0)
            if mask:
                masks[mask] += 1
        needs.append(list(masks.items()))
    full = (1 << n) - 1
    cost = [None] * (1 << n)
    last = [0] * (1 << n)
    cost[0] = 0
    for below in range(1 << n):
        if cost[below] is None:
            continue
        for i in range(n):
            if below >> i & 1:
                continue
            # Library i goes next: what it needs from none of those below.
            extra = sum(count for mask, count in needs[i] if not mask & below)
            after = below | 1 << i
            total = cost[below] + extra
            if cost[after] is None or total < cost[after]:
                cost[after] = total
                last[after] = i
    order = []
    mask = full
    while mask:
        order.append(layers[last[mask]])
        mask &= ~(1 << last[mask])
    return list(reversed(order)), cost[full]


def limits_block(pairs, layers, variable="PBX_LAYER_UPWARD_LIMITS"):
    position = {folder: i for i, folder in enumerate(layers)}
    keys = sorted(pairs, key=lambda key: (position[key[0]], position[key[1]]))
    lines = [f"  {a}>{b}={len(pairs[(a, b)])}" for a, b in keys]
    return f"set({variable}\n" + "\n".join(lines) + ")" if lines else f"set({variable})"


def record_block(text, block, variable):
    pattern = r"set\(\s*" + variable + r"\b.*?\)"
    if re.search(pattern, text, re.S):
        return re.sub(pattern, lambda _: block, text, count=1, flags=re.S)
    return text.rstrip("\n") + "\n\n" + block + "\n"


def check_includes(pairs, limits):
    """True when no pair has more includes up than its limit."""
    failed = False
    for key, includes in sorted(pairs.items()):
        limit = limits.get(key, 0)
        if len(includes) > limit:
            failed = True
            print(f"{key[0]}>{key[1]}: {len(includes)} includes up a layer, more than the {limit} recorded:",
                  file=sys.stderr)
            for include in sorted(includes):
                print(f"    {include}", file=sys.stderr)
    fewer = [f"{a}>{b}" for (a, b), limit in sorted(limits.items()) if len(pairs.get((a, b), {})) < limit]
    if fewer:
        print(f"fewer includes up than recorded in {', '.join(fewer)}: lower the limits (--record)")
    if failed:
        print("a header of a higher layer was included: drop an include whose names the file does not use, "
              "or move what both need down a layer", file=sys.stderr)
    return not failed


def print_includes(pairs, layers, files):
    total = sum(len(includes) for includes in pairs.values())
    print(f"includes up a layer: {total} in {len(pairs)} folder pairs")
    for (a, b), includes in sorted(pairs.items(), key=lambda item: (-len(item[1]), item[0])):
        print(f"  {a}>{b}: {len(includes)}")
        if files:
            for include in sorted(includes):
                print(f"      {include}")


def main():
    # Quietly, when the output goes to a pager or head that stops reading.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", help="the build tree (holding libpbx_<folder>.a)")
    parser.add_argument("--layers", default=os.path.join(SOURCE_DIR, "cmake", "layers.cmake"))
    parser.add_argument("--source", default=os.path.join(SOURCE_DIR, "src"), help="the source folder")
    parser.add_argument("--includes-only", action="store_true", help="the includes alone, no built tree")
    parser.add_argument("--files", action="store_true", help="per source file too")
    parser.add_argument("--symbols", action="store_true", help="each symbol too")
    parser.add_argument("--check", action="store_true", help="fail above the recorded limits")
    parser.add_argument("--record", action="store_true", help="record the present counts as the limits")
    parser.add_argument("--order", action="store_true", help="the order with the fewest calls up")
    args = parser.parse_args()

    text, layers, limits, include_limits = read_layers(args.layers)
    includes = read_includes(args.source, layers)
    if args.includes_only:
        print_includes(includes, layers, args.files or args.symbols)
        if args.record:
            with open(args.layers, "w") as f:
                f.write(record_block(text, limits_block(includes, layers, "PBX_LAYER_UPWARD_INCLUDE_LIMITS"),
                                     "PBX_LAYER_UPWARD_INCLUDE_LIMITS"))
            print(f"recorded in {args.layers}")
        return 0 if not args.check or check_includes(includes, include_limits) else 1
    if not args.build:
        parser.error("the build tree is needed unless --includes-only")
    libraries = read_tree(args.build, layers)
    pairs = upward(layers, libraries)
    total = sum(len(symbols) for symbols in pairs.values())

    print(f"calls up a layer: {total} in {len(pairs)} folder pairs (order: {' '.join(layers)})")
    for (a, b), symbols in sorted(pairs.items(), key=lambda item: (-len(item[1]), item[0])):
        print(f"  {a}>{b}: {len(symbols)}")
        if args.files or args.symbols:
            by_member = collections.defaultdict(set)
            for name, members in symbols.items():
                for member in members:
                    by_member[member].add(name)
            for member in sorted(by_member, key=lambda m: (-len(by_member[m]), m)):
                print(f"      {member.removesuffix('.o')}: {len(by_member[member])}")
                if args.symbols:
                    for name in sorted(by_member[member]):
                        print(f"          {name}")

    print_includes(includes, layers, args.files or args.symbols)

    if args.order:
        order, count = best_order(layers, libraries)
        print(f"fewest calls up a layer: {count}, in the order: {' '.join(order)}")

    if args.record:
        text = record_block(text, limits_block(pairs, layers), "PBX_LAYER_UPWARD_LIMITS")
        text = record_block(text, limits_block(includes, layers, "PBX_LAYER_UPWARD_INCLUDE_LIMITS"),
                            "PBX_LAYER_UPWARD_INCLUDE_LIMITS")
        with open(args.layers, "w") as f:
            f.write(text)
        print(f"recorded in {args.layers}")

    if args.check:
        failed = False
        for key, symbols in sorted(pairs.items()):
            limit = limits.get(key, 0)
            if len(symbols) > limit:
                failed = True
                print(f"{key[0]}>{key[1]}: {len(symbols)} calls up a layer, more than the {limit} recorded; "
                      f"the new ones are among:", file=sys.stderr)
                by_member = collections.defaultdict(set)
                for name, members in symbols.items():
                    for member in members:
                        by_member[member].add(name)
                for member in sorted(by_member):
                    print(f"    {member.removesuffix('.o')}: {', '.join(sorted(by_member[member]))}",
                          file=sys.stderr)
        fewer = [f"{a}>{b}" for (a, b), limit in sorted(limits.items()) if len(pairs.get((a, b), {})) < limit]
        if fewer:
            print(f"fewer calls up than recorded in {', '.join(fewer)}: "
                  f"lower the limits (tools/layer_check.py {args.build} --record)")
        if failed:
            print("a call up a layer was added: call down, or let the higher layer install a hook at start-up",
                  file=sys.stderr)
        if not check_includes(includes, include_limits):
            failed = True
        if failed:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
