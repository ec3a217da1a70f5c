"""A guide's C++ snippets are the example programs' own code: each block
marked `<!-- snippet: FILE NAME -->` must be, line for line, the part of FILE
between the lines `// [NAME]` and `// [NAME end]` (indentation of the part
removed). A block may begin with the `#include` lines its code needs and a
blank line; each must be one of FILE's own. The examples are built with the
project, so every snippet compiles.

    check_snippets.py --guide docs/writing.md --root SOURCE_DIR
"""

import argparse
import os
import re
import sys
import textwrap
import unittest

ARGS = None
MARKER = re.compile(r"<!-- snippet: (\S+) (\S+) -->\s*```cpp\n(.*?)```", re.DOTALL)


def region(source, name):
    """The lines between `// [name]` and `// [name end]`, dedented; None when absent."""
    lines = source.splitlines()
    starts = [i for i, line in enumerate(lines) if line.strip() == "// [%s]" % name]
    ends = [i for i, line in enumerate(lines) if line.strip() == "// [%s end]" % name]
    if len(starts) != 1 or len(ends) != 1 or ends[0] < starts[0]:
        return None
    return textwrap.dedent("\n".join(lines[starts[0] + 1:ends[0]])).strip("\n")


def split_includes(shown):
    """The leading `#include` lines of a guide block, and the code after them."""
    lines = shown.strip("\n").split("\n")
    includes = []
    while lines and lines[0].startswith("#include "):
        includes.append(lines.pop(0))
    if includes and lines and not lines[0].strip():
        lines.pop(0)
    return includes, "\n".join(lines)


class SnippetTest(unittest.TestCase):
    def test_region_is_found_once_and_dedented(self):
        source = "a\n    // [x]\n    int i;\n      int j;\n    // [x end]\n"
        cases = [
            (source, "x", "int i;\n  int j;"),
            (source, "y", None),                                   # no such part
            (source + "// [x]\n// [x end]\n", "x", None),          # marked twice
            ("// [x end]\n// [x]\n", "x", None),                   # end before start
        ]
        for text, name, expected in cases:
            with self.subTest(name=name, text=text):
                self.assertEqual(region(text, name), expected)

    def test_leading_includes_are_split_off(self):
        cases = [
            ("int i;\n", [], "int i;"),
            ('#include "a.h"\n#include <b>\n\nint i;\n', ['#include "a.h"', "#include <b>"], "int i;"),
            ('int i;\n#include "a.h"\n', [], 'int i;\n#include "a.h"'),  # only at the start
        ]
        for shown, includes, code in cases:
            with self.subTest(shown=shown):
                self.assertEqual(split_includes(shown), (includes, code))

    def test_guide_snippets_are_the_examples_code(self):
        with open(ARGS.guide, encoding="utf-8") as f:
            guide = f.read()
        snippets = MARKER.findall(guide)
        self.assertEqual(guide.count("<!-- snippet:"), len(snippets), "every marker is followed by a cpp block")
        self.assertTrue(snippets, "the guide quotes the examples")
        for path, name, shown in snippets:
            with self.subTest(snippet="%s %s" % (path, name)):
                with open(os.path.join(ARGS.root, path), encoding="utf-8") as f:
                    source = f.read()
                part = region(source, name)
                self.assertIsNotNone(part, "%s marks [%s] once" % (path, name))
                includes, code = split_includes(shown)
                own = set(source.splitlines())
                self.assertEqual([i for i in includes if i not in own], [], "%s includes them" % path)
                self.assertEqual(code, part)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--guide", required=True)
    parser.add_argument("--root", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
