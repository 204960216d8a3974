"""FREE's mail-index map over the control protocol: build from the queue heads, allocation that
skips indexes in use, the map kept across a clean stop in data/freemap.dat, FREEMAP 0, a full map;
and the virtual-address reload reaching every role that holds the table."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import CTRL_RELOAD_VADDR, ROLE_FREE, ROLE_LOG, Server  # noqa: E402


def put(srv, rel, data=b""):
    p = srv.path(*rel.split("/"))
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)


def alloc(srv, code=-1):
    return srv.call(code, role=ROLE_FREE)


def release(srv, n):
    return srv.call(n, role=ROLE_FREE)


class MailIndexMap(unittest.TestCase):
    def test_heads_are_skipped_and_survive_a_clean_stop(self):
        with Server(cfg={"MAXINDEX": 16384, "FREEMAP": 1}, start=False) as srv:
            srv.setup()
            put(srv, "data/head/000000/0000000005.pre")
            put(srv, "data/head/000001/0000012345.pre")
            put(srv, "data/tool/000000/0000000007.pre")
            srv.start()
            self.assertIn("Mailserver: Found 3 used maps", srv.log("webmail.log"))
            got = [alloc(srv, c) for c in (-1, -3, -5, -9, -1, -1, -1)]
            # 0 is never handed out (a queue head's "no stored copy"); 7 is queued in the tool queue.
            self.assertEqual(got, [1, 2, 3, 4, 6, 8, 9])
            for n in got + [7]:
                self.assertEqual(release(srv, n), 0)
            self.assertTrue(srv.stop(), "processes left: %s" % srv.pids())
            with open(srv.path("data", "freemap.dat"), "rb") as f:
                saved = f.read()
            expect = bytearray(b"0" * 12346)
            expect[5] = expect[12345] = ord("1")
            self.assertEqual(saved, bytes(expect))

            # The next start reads the file, not the store, and removes it.
            os.remove(srv.path("data", "head", "000000", "0000000005.pre"))
            srv.start()
            self.assertIn("Mailserver: Read 2/12346 used maps", srv.log("webmail.log"))
            self.assertFalse(os.path.exists(srv.path("data", "freemap.dat")))
            self.assertEqual([alloc(srv) for _ in range(6)], [1, 2, 3, 4, 6, 7])

    def test_without_freemap_the_map_is_always_rebuilt(self):
        with Server(cfg={"MAXINDEX": 64, "FREEMAP": 0}, start=False) as srv:
            srv.setup()
            put(srv, "data/send/000000/0000000001.pre")
            srv.start()
            self.assertEqual([alloc(srv, -5), alloc(srv, -5)], [2, 3])
            self.assertTrue(srv.stop(), "processes left: %s" % srv.pids())
            self.assertFalse(os.path.exists(srv.path("data", "freemap.dat")))
            srv.start()
            self.assertEqual(alloc(srv, -5), 2)

    def test_full_map_release_reuse_and_the_reload_of_virtual_addresses(self):
        with Server(cfg={"MAXINDEX": 8}) as srv:
            self.assertEqual([alloc(srv) for _ in range(7)], list(range(1, 8)))
            self.assertEqual(alloc(srv), -1)
            self.assertEqual(alloc(srv), -1)
            self.assertTrue(srv.wait_log("error.log", "Mailserver: Freemap is full."))
            self.assertEqual(release(srv, 3), 0)
            self.assertEqual(alloc(srv, -9), 3)
            self.assertEqual(alloc(srv, -9), -1)
            self.assertEqual(release(srv, 8), 0)  # beyond the map: answered, nothing changes
            self.assertTrue(srv.wait_log("error.log", "Mailserver: Freemap mail index is over. (8)"))

            for role in srv.roles():
                if role != ROLE_LOG:
                    self.assertEqual(srv.call(CTRL_RELOAD_VADDR, role=role), 0, "role %d" % role)
            self.assertIsNone(srv.call(CTRL_RELOAD_VADDR, role=ROLE_LOG, timeout=1))
            self.assertTrue(srv.stop(), "processes left: %s" % srv.pids())
            with open(srv.path("data", "freemap.dat"), "rb") as f:
                self.assertEqual(f.read(), b"01111111")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
