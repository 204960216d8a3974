"""FREE's mail-index map over the control protocol: build from the queue heads, allocation that
skips indexes in use, the map kept across a clean stop in data/freemap.dat, FREEMAP 0, a full map."""
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

TOP = os.environ.get("KELV_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD = os.environ.get("KELV_BUILD_DIR", os.path.join(TOP, "build"))
ROLE_FREE = 7


def free_udp_port_base():
    for _ in range(200):
        base = random.randrange(20000, 60000, 100)
        try:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", base + ROLE_FREE))
            s.close()
            return base
        except OSError:
            continue
    raise RuntimeError("no free port")


class FreeRole:
    """One installation folder in which the FREE role alone is started and stopped."""

    def __init__(self, tmp, maxindex, freemap=1):
        self.home = os.path.join(tmp, "home")
        env = dict(os.environ, KELV_BUILD_DIR=BUILD)
        subprocess.run([os.path.join(TOP, "scripts", "install.sh"), self.home], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        self.authport = free_udp_port_base()
        self.set_keys(AUTHPORT=self.authport, MAXINDEX=maxindex, FREEMAP=freemap)
        self.proc = None

    def set_keys(self, **keys):
        cfg = os.path.join(self.home, "data", "kelv.cfg")
        with open(cfg) as f:
            text = f.read()
        for k, v in keys.items():
            text, n = re.subn(r"(?m)^%s .*$" % k, "%s %s" % (k, v), text)
            if n == 0:
                text += "%s %s\n" % (k, v)
        with open(cfg, "w") as f:
            f.write(text)

    def path(self, rel):
        return os.path.join(self.home, rel)

    def put(self, rel, data=b""):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)

    def start(self):
        # The main role waits for FREE's removal of start.ing; so does this test.
        self.put("start.ing")
        self.proc = subprocess.Popen([self.path("kelv"), "/free"], cwd=self.home,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while os.path.exists(self.path("start.ing")):
            if time.time() > deadline or self.proc.poll() is not None:
                raise AssertionError("FREE did not build its map")
            time.sleep(0.05)
        deadline = time.time() + 30
        while self.call(-26, wait=1) != 0:
            if time.time() > deadline:
                raise AssertionError("FREE does not answer")

    def call(self, index, wait=10):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.settimeout(wait)
            s.sendto(struct.pack("<i32si", index, b"", ROLE_FREE), ("127.0.0.1", self.authport + ROLE_FREE))
            data = s.recv(16)
            return struct.unpack("<i", data)[0] if len(data) == 4 else -1
        except OSError:
            return -1
        finally:
            s.close()

    def stop(self):
        if self.proc is None:
            return
        self.put("stop.ing")
        self.call(-22)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc = None
        self.remove_shared_memory()

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc = None
        self.remove_shared_memory()

    def remove_shared_memory(self):
        first = ROLE_FREE * 100 + self.authport
        out = subprocess.run(["ipcs", "-m"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) > 1 and parts[0].startswith("0x"):
                key = int(parts[0], 16)
                if first <= key <= first + 99:
                    subprocess.run(["ipcrm", "-m", parts[1]], stderr=subprocess.DEVNULL)


class MailIndexMap(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kelv_map_")
        self.roles = []

    def tearDown(self):
        for r in self.roles:
            r.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def free_role(self, maxindex, freemap=1):
        r = FreeRole(self.tmp, maxindex, freemap)
        self.roles.append(r)
        return r

    def test_heads_are_skipped_and_survive_a_clean_stop(self):
        free = self.free_role(maxindex=16384)
        free.put("data/head/000000/0000000005.pre")
        free.put("data/head/000001/0000012345.pre")
        free.put("data/tool/000000/0000000007.pre")
        free.start()
        got = [free.call(-1), free.call(-3), free.call(-5), free.call(-9), free.call(-1), free.call(-1), free.call(-1)]
        self.assertEqual(got, [0, 1, 2, 3, 4, 6, 8])  # 7 is queued in the tool queue
        for n in got + [7]:
            self.assertEqual(free.call(n), 0)
        free.stop()
        with open(free.path("data/freemap.dat"), "rb") as f:
            saved = f.read()
        expect = bytearray(b"0" * 12346)
        expect[5] = ord("1")
        expect[12345] = ord("1")
        self.assertEqual(saved, bytes(expect))

        # The next start reads the file, not the store, and removes it.
        os.remove(free.path("data/head/000000/0000000005.pre"))
        free.start()
        self.assertFalse(os.path.exists(free.path("data/freemap.dat")))
        self.assertEqual([free.call(-1) for _ in range(6)], [0, 1, 2, 3, 4, 6])
        free.stop()

    def test_without_freemap_the_map_is_always_rebuilt(self):
        free = self.free_role(maxindex=64, freemap=0)
        free.put("data/send/000000/0000000001.pre")
        free.start()
        self.assertEqual(free.call(-5), 0)
        self.assertEqual(free.call(-5), 2)
        free.stop()
        self.assertFalse(os.path.exists(free.path("data/freemap.dat")))
        free.start()
        self.assertEqual(free.call(-5), 0)
        free.stop()

    def test_full_map_release_and_reuse(self):
        free = self.free_role(maxindex=8)
        free.start()
        self.assertEqual([free.call(-1) for _ in range(8)], list(range(8)))
        self.assertEqual(free.call(-1), -1)
        self.assertEqual(free.call(-1), -1)
        self.assertEqual(free.call(3), 0)
        self.assertEqual(free.call(-9), 3)
        self.assertEqual(free.call(-9), -1)
        self.assertEqual(free.call(8), 0)  # beyond the map: answered, nothing changes
        self.assertEqual(free.call(-11), 0)  # the virtual-address reload reaches FREE too
        free.stop()
        with open(free.path("data/freemap.dat"), "rb") as f:
            self.assertEqual(f.read(), b"11111111")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
