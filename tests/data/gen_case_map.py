#!/usr/bin/env python3
"""Writes case_map.txt: for each code point, the first code point of Python's
str.lower() and str.upper() of it (full mappings, special casing included).

The system maps only code points up to the largest key of its tables
(U+0556 for lower case, U+0587 for upper case) and leaves every other code
point unchanged; the test expects exactly that, so lines above those keys
(kept here to show the deliberate difference) record Python's view only.

Run from this folder: python3 gen_case_map.py > case_map.txt
"""
import unicodedata

points = list(range(0x0000, 0x0800)) + list(range(0x1E00, 0x1F00)) + list(range(0x2C60, 0x2C80))
print("# unicode", unicodedata.unidata_version)
print("# code point, first code point of lower(), first code point of upper() (hex)")
for cp in points:
    c = chr(cp)
    print("%04x %04x %04x" % (cp, ord(c.lower()[0]), ord(c.upper()[0])))
