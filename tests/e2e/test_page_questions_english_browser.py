"""The questions and save answers of test_page_questions_browser.py in the English language pack,
on an installation and a browser of their own."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_page_questions_browser import PageQuestions  # noqa: E402


class EnglishPack(PageQuestions, unittest.TestCase):
    def test_english(self):
        self.run_in("en")


if __name__ == "__main__":
    unittest.main()
