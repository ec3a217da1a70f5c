"""The writing guide's C++ snippets are the example programs' own code, and
each shows the includes it needs.

A block marked `<!-- snippet: FILE NAME -->` must be, line for line, the part
of FILE between the lines `// [NAME]` and `// [NAME end]` (indentation of the
part removed), after the includes it begins with; each of those includes is
one of FILE's own. The examples are built with the project, so every snippet
compiles.

Every C++ block of the guide, quoted or not, begins with its includes, and
they cover what its code names: each `Zov::`/`ZovLegacy::` name is declared in
a project header they reach (through the project headers' own includes), and
each `std::` or `nlohmann::` name comes from a standard header they reach
(KNOWN_STD says which).

    check_snippets.py --guide docs/writing.md --root SOURCE_DIR
"""

import argparse
import os
import re
import sys
import textwrap
import unittest

ARGS = None
BLOCK = re.compile(r"(<!-- snippet: (\S+) (\S+) -->\s*)?```cpp\n(.*?)```", re.DOTALL)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
NAME = re.compile(r"\b(Zov|ZovLegacy|std|nlohmann)::(\w+)")

# The standard header of each std name a guide uses; a name missing here
# fails the check until it is added.
KNOWN_STD = {
    "string": "string", "wstring": "string", "to_string": "string",
    "unique_ptr": "memory", "shared_ptr": "memory", "make_unique": "memory",
    "vector": "vector", "map": "map", "array": "array",
    "runtime_error": "stdexcept", "logic_error": "stdexcept", "invalid_argument": "stdexcept",
    "exception": "exception",
    "size_t": "cstddef",
    "uint8_t": "cstdint", "uint16_t": "cstdint", "uint32_t": "cstdint", "uint64_t": "cstdint",
    "int32_t": "cstdint", "int64_t": "cstdint",
    "memcpy": "cstring", "memcmp": "cstring", "printf": "cstdio", "fprintf": "cstdio",
    "move": "utility", "pair": "utility",
    "atomic": "atomic", "thread": "thread", "mutex": "mutex", "lock_guard": "mutex",
    "exception_ptr": "exception", "current_exception": "exception", "rethrow_exception": "exception",
}


def region(source, name):
    """The lines between `// [name]` and `// [name end]`, dedented; None when absent."""
    lines = source.splitlines()
    starts = [i for i, line in enumerate(lines) if line.strip() == "// [%s]" % name]
    ends = [i for i, line in enumerate(lines) if line.strip() == "// [%s end]" % name]
    if len(starts) != 1 or len(ends) != 1 or ends[0] < starts[0]:
        return None
    return textwrap.dedent("\n".join(lines[starts[0] + 1:ends[0]])).strip("\n")


def split_includes(block):
    """(the include lines a block begins with, the code after them)."""
    lines = block.strip("\n").splitlines()
    n = 0
    while n < len(lines) and (INCLUDE.match(lines[n]) or not lines[n].strip()):
        n += 1
    return [line.strip() for line in lines[:n] if line.strip()], "\n".join(lines[n:]).strip("\n")


def reached(includes, read_header):
    """(project headers, other headers) that the include lines reach.

    read_header(path) gives a project header's text, or None for a header that
    is not the project's (a standard or third-party one, not followed).
    """
    project, other = set(), set()
    pending = [INCLUDE.match(line).group(2) for line in includes if INCLUDE.match(line)]
    while pending:
        path = pending.pop()
        if path in project or path in other:
            continue
        text = read_header(path)
        if text is None:
            other.add(path)
            continue
        project.add(path)
        pending += [m.group(2) for m in map(INCLUDE.match, text.splitlines()) if m]
    return project, other


def declares(text, name):
    """True when a header declares name at its top level (not a forward declaration)."""
    n = re.escape(name)
    patterns = [
        r"^(?:template\s*<.*>\s*)?(?:class|struct|union|enum(?:\s+class)?)\s+(?:\w+\s+)?%s\b(?!\s*;)" % n,
        r"^using\s+%s\s*=" % n,
        r"^typedef\b.*\b%s\s*;" % n,
        r"^(?!return\b)[A-Za-z_][\w:<>,\t \*&]*[\t \*&]%s\s*\(" % n,
    ]
    return any(re.search(p, text, re.MULTILINE) for p in patterns)


def uncovered(code, includes, read_header, declaring):
    """The names code uses that the includes do not bring.

    declaring(name) gives the project headers that declare a Zov name.
    """
    project, other = reached(includes, read_header)
    missing = []
    for space, name in sorted(set(NAME.findall(code))):
        if space in ("Zov", "ZovLegacy"):
            ok = any(h in project for h in declaring(name))
        elif space == "nlohmann":
            ok = "nlohmann/json.hpp" in other
        else:
            ok = KNOWN_STD.get(name) in other
        if not ok:
            missing.append("%s::%s" % (space, name))
    return missing


class ProjectHeaders:
    """The project's headers under root, read once."""

    def __init__(self, root):
        self.root, self.texts = root, {}

    def read(self, path):
        if path not in self.texts:
            full = os.path.join(self.root, path)
            self.texts[path] = None
            if os.path.isfile(full):
                with open(full, encoding="utf-8") as f:
                    self.texts[path] = f.read()
        return self.texts[path]

    def declaring(self, name):
        headers = []
        for folder in sorted(os.listdir(self.root)):
            if folder.startswith(".") or folder in ("build", "tests") or not os.path.isdir(
                    os.path.join(self.root, folder)):
                continue
            for entry in sorted(os.listdir(os.path.join(self.root, folder))):
                path = "%s/%s" % (folder, entry)
                if entry.endswith(".h") and declares(self.read(path), name):
                    headers.append(path)
        return headers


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

    def test_uncovered_names_what_the_includes_do_not_bring(self):
        headers = {
            "io/Buffer.h": "#pragma once\n#include <vector>\nnamespace Zov {\nusing Buffer = std::vector<char>;\n}\n",
            "io/Device.h": "#pragma once\n#include <string>\nnamespace Zov {\nclass Device\n{\n};\n}\n",
            "tif/Tif.h": '#pragma once\n#include "io/Device.h"\nnamespace Zov {\nclass Buffer;\nclass Tif : public Device\n'
                         "{\n};\nbool split(const char* a);\n}\n",
        }
        declaring = lambda name: [p for p, t in sorted(headers.items()) if declares(t, name)]
        code = "Zov::Tif t{std::string(\"a\")};\nZov::Device::Mode m;\nconst Zov::Buffer& b = get();"
        cases = [
            (['#include "tif/Tif.h"'], ["Zov::Buffer"]),                    # a forward declaration is not one
            (['#include "tif/Tif.h"', '#include "io/Buffer.h"'], []),      # Device and <string> reached
            (['#include "io/Buffer.h"'], ["Zov::Device", "Zov::Tif", "std::string"]),
            ([], ["Zov::Buffer", "Zov::Device", "Zov::Tif", "std::string"]),
        ]
        for includes, expected in cases:
            with self.subTest(includes=includes):
                self.assertEqual(uncovered(code, includes, headers.get, declaring), expected)
        self.assertEqual(uncovered("Zov::split(p); std::frobnicate();", ['#include "tif/Tif.h"'], headers.get,
                                   declaring), ["std::frobnicate"])            # a std name not in the table
        self.assertEqual(uncovered("nlohmann::json j;", ["#include <nlohmann/json.hpp>"], headers.get, declaring), [])

    def test_split_includes_takes_the_leading_include_lines(self):
        cases = [
            ('#include "a.h"\n\n#include <string>\n\nint i;\n', (['#include "a.h"', "#include <string>"], "int i;")),
            ("int i;\n#include <string>\n", ([], "int i;\n#include <string>")),
        ]
        for block, expected in cases:
            with self.subTest(block=block):
                self.assertEqual(split_includes(block), expected)

    def guide_blocks(self):
        """(marker, path, name, block) of every cpp block of the guide."""
        with open(ARGS.guide, encoding="utf-8") as f:
            guide = f.read()
        blocks = BLOCK.findall(guide)
        self.assertEqual(guide.count("<!-- snippet:"), sum(1 for b in blocks if b[0]),
                         "every marker is followed by a cpp block")
        return blocks

    def test_guide_snippets_are_the_examples_code(self):
        snippets = [b[1:] for b in self.guide_blocks() if b[0]]
        self.assertTrue(snippets, "the guide quotes the examples")
        for path, name, block in snippets:
            with self.subTest(snippet="%s %s" % (path, name)):
                with open(os.path.join(ARGS.root, path), encoding="utf-8") as f:
                    source = f.read()
                part = region(source, name)
                self.assertIsNotNone(part, "%s marks [%s] once" % (path, name))
                includes, code = split_includes(block)
                self.assertEqual(code, part)
                own = {line.strip() for line in source.splitlines() if INCLUDE.match(line)}
                self.assertEqual([line for line in includes if line not in own], [],
                                 "includes %s does not have" % path)

    def test_guide_blocks_begin_with_includes_that_cover_them(self):
        headers = ProjectHeaders(ARGS.root)
        for _, path, name, block in self.guide_blocks():
            includes, code = split_includes(block)
            with self.subTest(block="%s %s" % (path, name) if path else (code.splitlines() or [""])[0]):
                self.assertTrue(includes, "the block begins with its includes")
                self.assertEqual(uncovered(code, includes, headers.read, headers.declaring), [],
                                 "names the block's includes do not bring")

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--guide", required=True)
    parser.add_argument("--root", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
