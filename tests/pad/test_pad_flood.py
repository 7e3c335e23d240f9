"""kalyth_pad against a game that sends faster than the relay reads: garbage
or rumble packets without pause. The state still goes out every pass, the
rumble is applied whole and in order, the stream stays whole, and the close
behind a flood of garbage is seen soon after it.
# ctest: TIMEOUT 180
"""

import socket
import threading
import time

import pad_e2e as p

FLOOD_S = 3.0


def rate(packets, t0, t1):
    return sum(1 for t, _ in packets if t0 <= t < t1) / (t1 - t0)


def pour(game, data, stop=None):
    """Sends data, again and again until stop is set when given, as fast as
    the socket takes it; the number of times it went out whole."""
    times = 0
    while True:
        view = memoryview(data)
        while view:
            try:
                view = view[game.conn.send(view):]
            except socket.timeout:  # the reader's time limit is the socket's
                if stop is not None and stop.is_set():
                    return times
        times += 1
        if stop is None or stop.is_set():
            return times


class Flood(p.PadTest):
    def start(self):
        game = self.game(lifetime=150)
        relay = self.relay(script="0 0 0x0001 0 0 0 0 0 0\n")
        relay.start([game.port])
        game.accept()
        game.wait_state(p.gamepad(0x0001))
        time.sleep(1.0)
        return game, relay

    def end(self, game, relay):
        """Ends the game's side after what it sent (a close with data left
        unread would be a reset); the seconds until the relay saw it."""
        closed_at = time.time()
        game.conn.shutdown(socket.SHUT_WR)
        ended = relay.wait_line(p.CLOSED, timeout=60)
        self.assertEqual(relay.wait(), 0)
        game.stop()
        self.assertWholePackets(game)
        return ended - closed_at

    def assertStateFlowed(self, game, t0, t1, note, share):
        """At least share of the rate before the flood, in every second of it
        (not a burst at its end)."""
        packets = game.snapshot()
        calm = rate(packets, t0 - 1.0, t0)
        print("%s: %.0f state packets/s before, %.0f during" % (note, calm, rate(packets, t0, t1)))
        for s in range(int(t1 - t0)):
            self.assertGreater(rate(packets, t0 + s, t0 + s + 1), share * calm, "%s, second %d" % (note, s))

    def test_garbage_flood_then_close(self):
        game, relay = self.start()
        stop = threading.Event()
        t0 = time.time()
        pourer = threading.Thread(target=pour, args=(game, b"JUNK\0\0\0\0" * 512, stop), daemon=True)
        pourer.start()
        time.sleep(FLOOD_S)
        t1 = time.time()
        stop.set()
        pourer.join(30)
        self.assertStateFlowed(game, t0, t1, "garbage", 0.5)
        close_s = self.end(game, relay)
        print("garbage: close seen after %.2f s" % close_s)
        self.assertLess(close_s, 5.0, "the close behind the flood was seen late")

    def test_rumble_burst_applied_whole_and_in_order(self):
        # More than a pass may apply: the burst takes seconds to work through.
        n = 40000
        game, relay = self.start()
        t0 = time.time()
        pour(game, b"".join(p.rumb(i & 0xFFFF, 0xFFFF - (i & 0xFFFF)) for i in range(n)))
        close_s = self.end(game, relay)
        # A pass that applies 64 requests takes longer: the test DLL writes a
        # line of its record for each, a few hundred microseconds under Wine.
        # Still a state packet every pass, several times the 1 to 4 a second
        # that a relay reading everything first sends.
        self.assertStateFlowed(game, t0, t0 + close_s, "rumble", 0.1)
        got = [(r[2], r[3]) for r in relay.record()]
        self.assertEqual(len(got), n + 1)
        self.assertEqual(got[:-1], [(i & 0xFFFF, 0xFFFF - (i & 0xFFFF)) for i in range(n)])
        self.assertEqual(got[-1], (0, 0))


if __name__ == "__main__":
    p.main()
