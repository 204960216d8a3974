"""install.sh lays out a working installation folder from a build and keeps an existing config."""
import os
import subprocess
import sys
import tempfile
import unittest

TOP = os.environ.get("KELV_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD = os.environ.get("KELV_BUILD_DIR", os.path.join(TOP, "build"))


class InstallFolder(unittest.TestCase):
    def install(self, target):
        env = dict(os.environ, KELV_BUILD_DIR=BUILD)
        subprocess.run([os.path.join(TOP, "scripts", "install.sh"), target], check=True, env=env,
                       stdout=subprocess.DEVNULL)

    def test_layout_and_config_kept(self):
        with tempfile.TemporaryDirectory() as tmp:
            home = os.path.join(tmp, "kelv home")
            self.install(home)
            self.assertTrue(os.access(os.path.join(home, "kelv"), os.X_OK))
            cfg = os.path.join(home, "data", "kelv.cfg")
            self.assertTrue(os.path.isfile(cfg))
            self.assertEqual(os.stat(cfg).st_mode & 0o777, 0o600)
            with open(cfg, "a") as f:
                f.write("MARKER 1\n")
            self.install(home)
            with open(cfg) as f:
                self.assertIn("MARKER 1", f.read())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
