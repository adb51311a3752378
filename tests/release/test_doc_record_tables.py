#!/usr/bin/env python3
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
"""doc_record_tables.py against the checkout's docs with a record list that
differs from theirs: a fourth type, a type gone, a doc gone.

    test_doc_record_tables.py ROOT ENTRY...
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doc_record_tables  # noqa: E402

ROOT = sys.argv[1] if len(sys.argv) > 1 else "."
ENTRIES = sys.argv[2:]
DOCS = [table[0] for table in doc_record_tables.TABLES]
# A type no schema of the checkout has, so that the checks hold whatever
# the list and the docs hold at the time (a new type on its way in, say);
# each test looks only at the problems its change adds.
NEW = "probe_record.proto:camera.ProbeRecord:probe"


def added(root, entries):
    before = doc_record_tables.problems(ROOT, ENTRIES)
    return [p for p in doc_record_tables.problems(root, entries) if p not in before]


class DocRecordTables(unittest.TestCase):
    def test_a_new_type_is_named_in_every_doc_that_lacks_its_row(self):
        found = added(ROOT, ENTRIES + [NEW])
        self.assertEqual(sorted(doc for doc, _ in found), sorted(DOCS))
        for doc, message in found:
            self.assertIn("camera.ProbeRecord is missing", message, doc)
        self.assertIn(("docs/robustness.md",
                       "camera.ProbeRecord is missing from the fuzz targets' table; add `fuzz_probe_record_binary`"),
                      found)

    def test_a_row_of_a_type_that_left_the_list_is_named(self):
        # The first entry: the oldest type, documented everywhere.
        gone = ENTRIES[0].split(":")[1]
        found = added(ROOT, ENTRIES[1:])
        self.assertEqual(sorted(doc for doc, _ in found), sorted(DOCS))
        for doc, message in found:
            self.assertIn("not in ORVEX_RECORDS", message, doc)
            if "type " in message:
                self.assertIn(gone, message, doc)

    def test_a_moved_doc_is_named(self):
        with tempfile.TemporaryDirectory() as scratch:
            for doc in DOCS[1:]:
                os.makedirs(os.path.dirname(os.path.join(scratch, doc)), exist_ok=True)
                shutil.copy(os.path.join(ROOT, doc), os.path.join(scratch, doc))
            found = added(scratch, ENTRIES)
        self.assertEqual([doc for doc, _ in found], [DOCS[0]])
        self.assertIn("no such doc", found[0][1])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
