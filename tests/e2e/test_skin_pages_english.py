"""The skin's pages in the English language pack, crawled as test_skin_pages.py crawls the Korean
one."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_skin_pages import SkinCrawl  # noqa: E402


class EnglishPack(SkinCrawl, unittest.TestCase):
    def test_english_pack(self):
        self.run_language("en")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
