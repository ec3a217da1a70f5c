"""The metadata guide's excerpts are real: each JSON block marked
`<!-- excerpt: DOCUMENT -->` (attributes, metadata, experiment, textinfo, or
frame N) must be part of that document as the demo's sample file gives it:
every key it shows present with the value it shows, lists shown from their
start (an excerpt may stop early and may leave keys out).

    check_excerpts.py --guide docs/metadata.md --examples DIR --library LIB --writer EXE --scratch DIR
"""

import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import unittest

ARGS = None
MARKER = re.compile(r"<!-- excerpt: (attributes|metadata|experiment|textinfo|frame (\d+)) -->\s*```json\n(.*?)```",
                    re.DOTALL)


def mismatches(shown, actual, path="$"):
    """Where the excerpt `shown` is not part of `actual`."""
    if isinstance(shown, dict):
        if not isinstance(actual, dict):
            return ["%s: an object in the guide, %s in the file" % (path, type(actual).__name__)]
        found = []
        for key, value in shown.items():
            if key not in actual:
                found.append("%s: no key %r in the file" % (path, key))
            else:
                found += mismatches(value, actual[key], "%s.%s" % (path, key))
        return found
    if isinstance(shown, list):
        if not isinstance(actual, list) or len(actual) < len(shown):
            return ["%s: a list of %d in the guide, %r in the file" % (path, len(shown), actual)]
        found = []
        for i, value in enumerate(shown):
            found += mismatches(value, actual[i], "%s[%d]" % (path, i))
        return found
    if isinstance(shown, float) and isinstance(actual, (int, float)) and not isinstance(actual, bool):
        if math.isclose(shown, actual, rel_tol=1e-9, abs_tol=1e-12):
            return []
    elif shown == actual and type(shown) is type(actual):
        return []
    return ["%s: %r in the guide, %r in the file" % (path, shown, actual)]


class ExcerptTest(unittest.TestCase):
    def test_mismatches_finds_what_the_file_lacks(self):
        actual = {"a": 1, "b": {"c": [1.0, 2.5, 3]}, "d": "x"}
        cases = [
            ({"a": 1}, 0),
            ({"b": {"c": [1.0, 2.5]}}, 0),           # a list shown from its start
            ({"a": 2}, 1),                           # another value
            ({"e": 1}, 1),                           # a key the file lacks
            ({"b": {"c": [2.5]}}, 1),                # not from the start
            ({"b": {"c": [1.0, 2.5, 3, 4]}}, 1),     # longer than the file's
            ({"a": 1.0}, 0),                         # a number shown as float
            ({"a": "1"}, 1),                         # a number shown as text
        ]
        for shown, count in cases:
            with self.subTest(shown=shown):
                self.assertEqual(len(mismatches(shown, actual)), count)

    def test_guide_excerpts_match_the_demo_file(self):
        sys.dont_write_bytecode = True  # no cache files in the source tree
        sys.path.insert(0, ARGS.examples)
        import read_file
        shutil.rmtree(ARGS.scratch, ignore_errors=True)
        os.makedirs(ARGS.scratch)
        sample = os.path.join(ARGS.scratch, "sample.qv5")
        subprocess.run([ARGS.writer, sample], check=True, stdout=subprocess.DEVNULL)
        with open(ARGS.guide, encoding="utf-8") as f:
            guide = f.read()
        excerpts = MARKER.findall(guide)
        kinds = {kind.split()[0] for kind, _, _ in excerpts}
        self.assertEqual(kinds, {"attributes", "metadata", "experiment", "textinfo", "frame"},
                         "every document has an excerpt")
        self.assertEqual(guide.count("<!-- excerpt:"), len(excerpts), "every marker is followed by a json block")
        with read_file.ZovFile(sample, ARGS.library) as f:
            documents = {"attributes": f.attributes(), "metadata": f.metadata(),
                         "experiment": f.experiment(), "textinfo": f.text_info()}
            for kind, seq, text in excerpts:
                with self.subTest(excerpt=kind):
                    shown = json.loads(text)
                    self.assertTrue(shown, "an empty excerpt shows nothing")
                    actual = f.frame_metadata(int(seq)) if seq else documents[kind]
                    self.assertEqual(mismatches(shown, actual), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--guide", "--examples", "--library", "--writer", "--scratch"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
