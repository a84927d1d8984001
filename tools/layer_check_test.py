#!/usr/bin/python3
"""The include count of tools/layer_check.py on small trees of its own: an
include of a higher layer's header fails the check, one of a lower or the
same layer's does not, a recorded limit lets that many through, and
--record writes the counts it found."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layer_check.py")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class includes_up_a_layer(unittest.TestCase):
    def tree(self, files, limits=""):
        root = tempfile.mkdtemp(prefix="layer_check_")
        self.addCleanup(subprocess.run, ["rm", "-rf", root])
        write(os.path.join(root, "layers.cmake"),
              "set(PBX_LAYERS\n  low mid high)\n" + (f"set(PBX_LAYER_UPWARD_INCLUDE_LIMITS\n  {limits})\n" if limits else ""))
        for path, text in files.items():
            write(os.path.join(root, "src", path), text)
        return root

    def check(self, root, *extra):
        return subprocess.run([sys.executable, CHECKER, "--includes-only", "--check", "--source",
                               os.path.join(root, "src"), "--layers", os.path.join(root, "layers.cmake"), *extra],
                              capture_output=True, text=True)

    def test_includes_down_and_across_pass(self):
        root = self.tree({
            "low/a.h": "#pragma once\n#include <vector>\n",
            "mid/b.cpp": '#include "low/a.h"\n#include "mid/b.h"\n#include "other/x.h"\n',
            "high/c/d.cpp": '#include "mid/b.h"\n',
        })
        run = self.check(root)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("includes up a layer: 0 in 0 folder pairs", run.stdout)

    def test_an_include_up_fails_and_names_file_and_header(self):
        root = self.tree({
            "low/a.h": "#pragma once\n",
            "low/sub/e.cpp": '#include "low/a.h"\n  #  include "high/c.h"\n',
            "mid/b.cpp": '#include "high/c.h"\n#include "mid/b.h"\n',
        })
        run = self.check(root)
        self.assertEqual(run.returncode, 1)
        self.assertIn("low>high: 1 includes up a layer, more than the 0 recorded", run.stderr)
        self.assertIn("low/sub/e.cpp -> high/c.h", run.stderr)
        self.assertIn("mid/b.cpp -> high/c.h", run.stderr)

    def test_a_recorded_limit_lets_that_many_through_and_record_writes_it(self):
        files = {"mid/b.cpp": '#include "high/c.h"\n'}
        root = self.tree(files, limits="mid>high=1")
        self.assertEqual(self.check(root).returncode, 0)
        root = self.tree({**files, "mid/f.cpp": '#include "high/g.h"\n'}, limits="mid>high=1")
        self.assertEqual(self.check(root).returncode, 1)
        run = subprocess.run([sys.executable, CHECKER, "--includes-only", "--record", "--source",
                              os.path.join(root, "src"), "--layers", os.path.join(root, "layers.cmake")],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(root, "layers.cmake")) as f:
            self.assertIn("mid>high=2", f.read())
        self.assertEqual(self.check(root).returncode, 0)


if __name__ == "__main__":
    unittest.main()
