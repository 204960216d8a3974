"""install.sh lays out a working installation folder from a build and keeps an existing config."""
import os
import subprocess
import sys
import tempfile
import unittest

TOP = os.environ.get("KELV_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD = os.environ.get("KELV_BUILD_DIR", os.path.join(TOP, "build"))


class InstallFolder(unittest.TestCase):
    def install(self, target, **env_extra):
        env = dict(os.environ, KELV_BUILD_DIR=BUILD, **env_extra)
        subprocess.run([os.path.join(TOP, "scripts", "install.sh"), target], check=True, env=env,
                       stdout=subprocess.DEVNULL)

    def keys(self, home):
        with open(os.path.join(home, "data", "kelv.cfg")) as f:
            return {line.split()[0]: line.split()[1] for line in f
                    if line.split() and line.split()[0] in ("GMTSHIFT", "DNS1", "DNS2")}

    def test_new_configuration_takes_the_machines_zone_and_resolvers(self):
        # TZ values without summer time, so the offset is the same all year.
        cases = [("UTC0", "nameserver 127.9.9.1\nnameserver ::1\nnameserver 127.9.9.2\nnameserver 127.9.9.3\n",
                  {"GMTSHIFT": "0", "DNS1": "127.9.9.1", "DNS2": "127.9.9.2"}),
                 ("KST-9", "# local\nsearch a.test\nnameserver 127.0.0.53\n",
                  {"GMTSHIFT": "9", "DNS1": "127.0.0.53", "DNS2": "127.0.0.53"}),
                 ("EST5", "options edns0\n", {"GMTSHIFT": "-5", "DNS1": "8.8.8.8", "DNS2": "8.8.4.4"}),
                 ("<-10>10", None, {"GMTSHIFT": "-10", "DNS1": "8.8.8.8", "DNS2": "8.8.4.4"})]
        for tz, resolv, want in cases:
            with self.subTest(tz=tz), tempfile.TemporaryDirectory() as tmp:
                conf = os.path.join(tmp, "resolv.conf")
                if resolv is not None:
                    with open(conf, "w") as f:
                        f.write(resolv)
                home = os.path.join(tmp, "home")
                self.install(home, TZ=tz, KELV_RESOLV_CONF=conf)
                self.assertEqual(self.keys(home), want)
                # An existing configuration is the administrator's: a later install leaves it alone.
                self.install(home, TZ="KST-9", KELV_RESOLV_CONF=conf)
                self.assertEqual(self.keys(home), want)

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
