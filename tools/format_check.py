#!/usr/bin/env python3
"""Finds format calls whose directive prints nothing for its argument.

The format engine (src/core/format.h) prints by the pair of directive and
argument type, and a pair without meaning prints nothing: "%j" of a C
string, "%s" of a 64-bit number, and "%u" of anything. In a log line that
loses a number; in JSON it leaves a member without a value, which no client
can read. This walks every call of format, format_vector and the log
macros whose template is a string literal and whose arguments are made
inline by the format_arg_* makers, and lists each such pair.

    format_check.py [--source src] [--check]     list them (--check: fail on any)
    format_check.py --self-test                  the checker's own cases
"""
import argparse
import os
import re
import sys

# The directives that print something, by the maker of the argument.
PRINTS = {
    'int': 'dsxXmjr', 'size': 'dsxXmjr', 'uint': 'dsxXmjr', 'str': 'dsxXmjr',
    'char': 'dsx', 'uchar': 'dsxX', 'cstr': 's', 'bool': 'smjr',
    'int64': 'd', 'uint64': 'd', 'ip': 's', 'json_list': 'j',
}
CALL = re.compile(r'\b(format|format_vector|PBX_LOG\w*|log_\w+)\s*\(')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
DIRECTIVE = re.compile(r'%0?\d*([a-zA-Z%])')
MAKER = re.compile(r'\s*format_arg_(\w+)\s*\(')


def arguments(text, open_at):
    """The top-level arguments of the call whose "(" is at open_at."""
    depth, args, current, quote, i = 0, [], '', None, open_at
    while i < len(text):
        c = text[i]
        if quote:
            current += c
            if c == '\\' and i + 1 < len(text):
                current += text[i + 1]
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in '"\'':
            quote = c
            current += c
        elif c in '([{':
            depth += 1
            if depth > 1:
                current += c
        elif c in ')]}':
            depth -= 1
            if depth == 0:
                args.append(current)
                return args
            current += c
        elif c == ',' and depth == 1:
            args.append(current)
            current = ''
        else:
            current += c
        i += 1
    return None


def findings(text):
    """(line, directive, maker, template) of each pair that prints nothing."""
    out = []
    for call in CALL.finditer(text):
        args = arguments(text, call.end() - 1)
        if not args:
            continue
        first = next((k for k, a in enumerate(args) if a.strip().startswith('"')), None)
        if first is None:
            continue
        template = ''.join(LITERAL.findall(args[first]))
        directives = [d for d in DIRECTIVE.findall(template) if d in 'dusxXmjr']
        makers = []
        for a in args[first + 1:]:
            m = MAKER.match(a)
            makers.append(m.group(1) if m else None)
        for directive, maker in zip(directives, makers):
            if maker in PRINTS and directive not in PRINTS[maker]:
                out.append((text.count('\n', 0, call.start()) + 1, directive, maker, template))
    return out


def self_test():
    cases = [
        ('format("{%j:%j}", format_arg_cstr("h"), format_arg_str(x));', [('j', 'cstr')]),
        ('format("\\"t\\":%u", format_arg_int(n));', [('u', 'int')]),
        ('PBX_LOG(fac_snmp, 8, "Unknown ID %d", format_arg_uint(id));', []),
        ('format("%s %d", format_arg_cstr(a ? "x" : "y"), format_arg_int64(n));', []),
        ('format("%s", format_arg_int64(f(1, 2)));', [('s', 'int64')]),
        ('format("%j and %j", format_arg_str(str("a,b")), format_arg_bool(true));', []),
    ]
    failed = 0
    for text, expected in cases:
        got = [(d, m) for _, d, m, _ in findings(text)]
        if got != expected:
            print('FAIL %s: %s, expected %s' % (text, got, expected))
            failed += 1
    print('%d of %d cases pass' % (len(cases) - failed, len(cases)))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--source', default=os.path.join(os.path.dirname(__file__), '..', 'src'))
    parser.add_argument('--check', action='store_true')
    parser.add_argument('--self-test', action='store_true')
    options = parser.parse_args()
    if options.self_test:
        return self_test()
    count = 0
    for root, _, files in os.walk(options.source):
        for name in sorted(files):
            if not name.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(root, name)
            with open(path, errors='replace') as f:
                for line, directive, maker, template in findings(f.read()):
                    print('%s:%d: "%%%s" prints nothing for format_arg_%s: "%s"' % (
                        os.path.relpath(path, options.source), line, directive, maker, template[:80]))
                    count += 1
    print('%d directives that print nothing' % count)
    return 1 if options.check and count else 0


if __name__ == '__main__':
    sys.exit(main())
