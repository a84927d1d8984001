#!/usr/bin/env python3
"""Puts the sources of each folder into batches (unity build groups): the
test sources, and in a tree that asks for it (PBX_UNITY_LIBRARIES) those of
the libraries.

The sources of a batch are compiled as one translation unit, so names that
a source keeps to itself (in an anonymous namespace, static) must not meet
another source's name or a name of a header that another source includes.
Each source is read for the names it declares at file scope and for the
project headers it includes (and theirs); a source goes into the batch its
file name hashes to, or the next one where it meets no name, or an extra
batch when it meets a name in all of them; a source that defines a macro
stays out of the batches, and so does one with a using-directive outside
its functions. The number of batches only changes when
the folder's number of sources doubles, and a source's place follows from
its name and those of the sources before it, so a new source seldom moves
another one.

The reading is a scan, not a parse: it finds the declared name of each
declaration at file scope (the word before the first "(" or "=", "{", "[",
";"), which is more than enough to keep clashing names apart; a name it
takes for declared when it is not only makes a batch smaller.

Usage: test_batches.py <root folder> <include dir>... -- <source>...
A source's folder is the first one below the root folder (one test binary
or library each). Prints one "<source>\t<batch or 'alone'>" line per source.
"""
import hashlib
import os
import re
import sys

WORD = re.compile(r"[A-Za-z_]\w*")
GTEST_MACROS = {
    "TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P", "INSTANTIATE_TEST_SUITE_P",
    "INSTANTIATE_TYPED_TEST_SUITE_P", "TYPED_TEST_SUITE", "TYPED_TEST_SUITE_P", "REGISTER_TYPED_TEST_SUITE_P",
    "GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST",
}
KEYWORDS = {
    "const", "constexpr", "static", "inline", "struct", "class", "enum", "union", "typename", "template",
    "unsigned", "signed", "int", "char", "bool", "void", "long", "short", "double", "float", "auto", "extern",
    "volatile", "thread_local", "using", "typedef", "namespace", "operator", "return", "noexcept", "override",
    "final", "explicit", "virtual", "friend", "mutable", "alignas", "decltype", "sizeof", "std", "size_t",
}


TOKENS = re.compile(
    r"//[^\n]*"                                   # line comment
    r"|/\*.*?\*/"                                 # block comment
    r'|\bR"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"'  # raw string
    r'|"(?:\\.|[^"\\\n])*"'                        # string
    r"|'(?:\\.|[^'\\\n])*'"                        # character
    r"|^[ \t]*#(?:\\\n|[^\n])*",                   # preprocessor line
    re.S | re.M)


def strip(text):
    """The text without comments, literals and preprocessor lines."""
    def keep(m):
        t = m.group(0)
        if t.startswith(("//", "#")) or t.lstrip().startswith("#"):
            return ""
        if t.startswith("/*"):
            return " "
        if t.startswith("'"):
            return "0"
        return '""'
    return TOKENS.sub(keep, text)


def includes(text):
    return re.findall(r'^\s*#\s*include\s*"([^"]+)"', text, re.M)


def has_macros(text):
    """Whether the source defines a macro (it would reach the next sources)."""
    return re.search(r"^\s*#\s*define\s", text, re.M) is not None


def declared_name(statement):
    """The name a declaration at file scope declares, or None."""
    s = statement.strip()
    if not s:
        return None
    if s.startswith("template"):
        # template <...> declaration: drop the parameter list.
        depth, k = 0, s.find("<")
        while 0 <= k < len(s):
            if s[k] == "<":
                depth += 1
            elif s[k] == ">":
                depth -= 1
                if depth == 0:
                    break
            k += 1
        s = s[k + 1:].strip() if k > 0 else s
    m = re.match(r"(?:typedef\s.*\b(\w+)\s*$)", s, re.S)
    if m:
        return m.group(1)
    m = re.match(r"using\s+(\w+)\s*=", s)
    if m:
        return m.group(1)
    if re.match(r"using\s", s):
        return "using " + s[5:].strip()
    m = re.match(r"namespace\s+(\w+)\s*=", s)
    if m:
        return m.group(1)
    m = re.match(r"(?:enum(?:\s+class|\s+struct)?|struct|class|union)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?[:{;]?", s)
    if m and not re.search(r"[({=]", s[: s.find(m.group(1))]):
        after = s[m.end(1):].lstrip()
        if not after or after[0] in ":{;" or after.startswith("final"):
            return m.group(1)
    # The word before the first "(" at the outermost level, else before the
    # first "=", "{", "[" or ";" (a statement is handed over without its
    # ";": a variable declared without a value ends there).
    s += ";"
    depth = 0
    for k, c in enumerate(s):
        if c in "<":
            depth += 1
        elif c in ">" and depth > 0:
            depth -= 1
        elif depth == 0 and c in "(={[;":
            head = s[:k].rstrip()
            if head.endswith("operator") or re.search(r"operator\s*\S+$", head):
                return "operator"
            words = WORD.findall(head)
            if not words:
                return None
            word = words[-1]
            if head.endswith("::" + word) or re.search(r"::\s*~?" + word + r"$", head):
                return None  # a member defined outside its class
            if word in GTEST_MACROS or word in KEYWORDS:
                return None
            return word
    return None


def file_scope_names(text, definitions=None):
    """Names declared at file scope, or inside anonymous or named namespaces
    (those as "ns::name"), of the stripped text. With a set for definitions,
    the names defined (with a body, an initial value, as an alias) go into
    it too: those, unlike a function's or a forward declaration, cannot be
    declared twice."""
    names = set()
    if definitions is None:
        definitions = set()
    stack = []  # kinds of the open blocks: "anon", a namespace name, or "block"
    start = 0   # where the current statement at this level began
    i, n = 0, len(text)

    def at_scope():
        return all(k != "block" for k in stack)

    def prefix():
        return "".join(k + "::" for k in stack if k not in ("anon", "block", "extern"))

    while i < n:
        c = text[i]
        if c == "{":
            head = text[start:i]
            if at_scope():
                m = re.search(r"\bnamespace\s*(\w*)\s*$", head)
                if m and not re.search(r"=", head):
                    stack.append(m.group(1) or "anon")
                    start = i + 1
                    i += 1
                    continue
                if re.search(r'\bextern\s*""\s*$', head):
                    stack.append("extern")
                    start = i + 1
                    i += 1
                    continue
                name = declared_name(head)
                if name:
                    names.add(prefix() + name)
                    definitions.add(prefix() + name)
                # The enumerators of an unscoped enumeration are names of
                # the scope around it.
                if re.search(r"\benum\b(?!\s+(?:class|struct)\b)[^;{}()]*$", head):
                    end = text.find("}", i)
                    for item in text[i + 1:end if end >= 0 else n].split(","):
                        m = re.match(r"\s*([A-Za-z_]\w*)", item)
                        if m:
                            names.add(prefix() + m.group(1))
                            definitions.add(prefix() + m.group(1))
            stack.append("block")
            i += 1
        elif c == "}":
            kind = stack.pop() if stack else "block"
            i += 1
            if kind != "block" or at_scope():
                # The end of a namespace, or of a definition at file scope
                # (a class body may go on to its ";").
                if kind == "block":
                    rest = text[i:i + 40].lstrip()
                    if rest.startswith(";"):
                        i += text[i:].find(";") + 1
                start = i
        elif c == ";":
            if at_scope():
                statement = text[start:i]
                name = declared_name(statement)
                if name:
                    names.add(prefix() + name)
                    head = statement.split("(")[0]
                    if "=" in head or re.match(r"\s*(typedef|using)\s", statement):
                        definitions.add(prefix() + name)
                start = i + 1
            i += 1
        else:
            i += 1
    return names


class project:
    def __init__(self, include_dirs):
        self.include_dirs = include_dirs
        self.header_names = {}
        self.header_definitions = {}
        self.header_includes = {}

    def resolve(self, name, base):
        for d in [base] + self.include_dirs:
            p = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(p):
                return p
        return None

    def read_header(self, path):
        if path in self.header_names:
            return
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        definitions = set()
        self.header_names[path] = {n for n in file_scope_names(strip(text), definitions) if "::" not in n}
        self.header_definitions[path] = {n for n in definitions if "::" not in n}
        self.header_includes[path] = [p for p in (self.resolve(i, os.path.dirname(path)) for i in includes(text)) if p]

    def closure(self, text, base):
        seen = set()
        todo = [p for p in (self.resolve(i, base) for i in includes(text)) if p]
        while todo:
            p = todo.pop()
            if p in seen:
                continue
            seen.add(p)
            self.read_header(p)
            todo.extend(self.header_includes[p])
        return seen


def batches_of(root, sources, proj):
    own, seen_names, closures, alone = {}, {}, {}, set()
    for source in sources:
        with open(source, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if has_macros(text):
            alone.add(source)
            continue
        own[source] = file_scope_names(strip(text))
        # A using-directive at file or namespace scope would reach the
        # sources after it.
        if any("using namespace" in n for n in own[source]):
            alone.add(source)
            continue
        headers = proj.closure(text, os.path.dirname(source))
        closures[source] = headers
        seen_names[source] = set().union(*(proj.header_names[h] for h in headers)) if headers else set()
    # Names that two headers define (two test helpers' headers may each
    # have a "scratch_folder"): sources that see it from different headers
    # must not meet.
    declared_by = {}
    for h, names in proj.header_definitions.items():
        for n in names:
            declared_by.setdefault(n, set()).add(h)
    twice = {n: hs for n, hs in declared_by.items() if len(hs) > 1}
    seen_from = {}
    for source, headers in closures.items():
        seen_from[source] = {n: frozenset(hs & headers) for n, hs in twice.items() if hs & headers}
    batches = 1
    while batches * 2 <= len(sources) // 8:
        batches *= 2
    members = [[] for _ in range(batches)]
    place = {}

    def clashes(a, b):
        if own[a] & own[b] or own[a] & seen_names[b] or own[b] & seen_names[a]:
            return True
        for n in seen_from[a].keys() & seen_from[b].keys():
            ha, hb = seen_from[a][n], seen_from[b][n]
            if ha - hb and hb - ha:
                return True
        return False

    for source in sources:
        if source in alone:
            continue
        name = os.path.relpath(source, root)
        first = int(hashlib.md5(name.encode()).hexdigest()[:6], 16) % batches
        # Its own batch, the others in turn, then the extra batches of the
        # sources that met a name everywhere (a new one when none fits).
        order = [(first + step) % batches for step in range(batches)] + list(range(batches, len(members)))
        for b in order:
            if not any(clashes(source, other) for other in members[b]):
                break
        else:
            b = len(members)
            members.append([])
        members[b].append(source)
        place[source] = b
    return {source: "alone" if source in alone else str(place[source]) for source in sources}


def main():
    args = sys.argv[1:]
    split = args.index("--")
    root = args[0]
    proj = project(args[1:split])
    folders = {}
    for source in sorted(args[split + 1:]):
        folders.setdefault(os.path.relpath(source, root).split(os.sep)[0], []).append(source)
    for folder in sorted(folders):
        for source, batch in sorted(batches_of(root, folders[folder], proj).items()):
            print("%s\t%s" % (source, batch))


if __name__ == "__main__":
    main()
