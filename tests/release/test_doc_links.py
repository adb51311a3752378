#!/usr/bin/env python3
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
"""doc_links.py against small doc folders whose dead links are known."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doc_links  # noqa: E402

# Files of the folder every case runs in; "outside.md" lies beside ROOT.
TREE = {
    "root/doc/other.md": "# The SDK, host and device\n\n## Type information (RTTI)\n\n## Notes\n\n## Notes\n",
    "root/doc/plot.svg": "<svg/>",
    "root/doc/examples/own_schema/CMakeLists.txt": "",
    "outside.md": "# Outside\n",
}

# (what the doc holds, the targets that must be reported dead)
CASES = [
    ("files and folders that exist",
     "[a](other.md) ![p](plot.svg) [e](examples/own_schema) [f](examples/own_schema/CMakeLists.txt)", []),
    ("a missing file, beside one that exists",
     "[a](other.md) [b](wire-format.md)", ["wire-format.md"]),
    ("a file outside the root, though it exists",
     "[o](../../outside.md)", ["../../outside.md"]),
    ("an absolute path", "[s](/usr/share/doc/x.md)", ["/usr/share/doc/x.md"]),
    ("anchors as GitHub spells them, repeats numbered",
     "[a](other.md#the-sdk-host-and-device) [b](other.md#type-information-rtti) "
     "[c](other.md#notes-1) [own](#here)\n\n# Here\n", []),
    ("an anchor no heading makes",
     "[a](other.md#type-information) [b](#nowhere)", ["other.md#type-information", "#nowhere"]),
    ("schemes are left alone", "[w](https://example.org/x) [m](mailto:a@b)", []),
    ("code is not a link",
     "`[x](gone.md)`\n\n```md\n[y](gone.md)\n```\n\n  ~~~\n  [z](gone.md)\n  ~~~\n", []),
    ("an image whose text spans lines, a reference and HTML",
     "![a long\ndescription](gone.svg)\n\n[ref]: gone-ref.md\n\n<img src=\"gone.png\">",
     ["gone.svg", "gone-ref.md", "gone.png"]),
]


class DeadLinks(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, text in TREE.items():
                path = os.path.join(tmp, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            root = os.path.join(tmp, "root")
            for i, (what, text, dead) in enumerate(CASES):
                with self.subTest(what):
                    doc = os.path.join(root, "doc", "case%d.md" % i)
                    with open(doc, "w", encoding="utf-8") as f:
                        f.write(text)
                    found = [target for _, target, _ in doc_links.dead_links(root, doc)]
                    self.assertEqual(sorted(found), sorted(dead))

    def test_line_numbers_and_exit_status(self):
        with tempfile.TemporaryDirectory() as root:
            doc = os.path.join(root, "a.md")
            with open(doc, "w", encoding="utf-8") as f:
                f.write("# A\n\ntext\n[b](b.md)\n")
            self.assertEqual([(4, "b.md")], [(n, t) for n, t, _ in doc_links.dead_links(root, doc)])
            self.assertEqual(1, doc_links.main(["doc_links.py", root, root]))
            os.remove(doc)
            self.assertEqual(2, doc_links.main(["doc_links.py", root, root]))


if __name__ == "__main__":
    unittest.main()
