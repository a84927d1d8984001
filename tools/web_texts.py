#!/usr/bin/env python3
"""Writes data/web/texts.htm, the text block that every page includes for
its scripts, from the English texts of the file "texts" in
data/web/dict.json: one member per text, each filled in by the server in
the session's language ({lng *name}, JSON-escaped). Run it after adding a
text to that file; the build (tools/check_content.cpp) fails when a
script asks for a text that the block does not hold. The same for
data/web/setting_texts.htm, the labels, help lines and group titles of
the settings (file "setting_texts"), which the pages with settings
editors include.

    tools/web_texts.py
"""
import json
import os

here = os.path.dirname(os.path.abspath(__file__))
web = os.path.join(here, "..", "data", "web")
with open(os.path.join(web, "dict.json"), encoding="utf-8") as f:
    english = json.load(f)["en"]
for key, page, block in (("texts", "texts.htm", "pbx-texts"), ("setting_texts", "setting_texts.htm", "pbx-setting-texts")):
    members = ",\n".join('"%s":"{lng *%s}"' % (name, name) for name in sorted(english[key]))
    with open(os.path.join(web, page), "w", encoding="utf-8") as f:
        f.write('<script type="application/json" id="%s">{\n%s\n}</script>\n' % (block, members))
