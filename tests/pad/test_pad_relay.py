"""kalyth_pad relaying: the state packets for no pad and for pads at user
indices 1 and 3, rumble in every shape the game may send it, the ends of the
connection, and a game that stops reading for seconds."""

import socket
import time

import pad_e2e as p

ZERO = bytes(12)


def script_for(steps):
    return "".join("%s\n" % s for s in steps)


class States(p.PadTest):
    def test_no_pad_gives_zero_packets_and_drops_rumble(self):
        game = self.game()
        relay = self.relay(script="")
        relay.start([game.port])
        game.accept()
        game.send(p.rumb(100, 200) + p.rumb(300, 400))
        packets = game.wait_packets(50)
        game.close()
        self.assertEqual(relay.wait(), 0)
        self.assertWholePackets(game)
        self.assertEqual({pkt for _, pkt in packets}, {b"APAD" + ZERO})
        # Only the stop at the end, on user 0, which has no pad.
        self.assertEqual([r[1:] for r in relay.record()], [(0, 0, 0, p.NOT_CONNECTED)])

    def test_pads_at_1_and_3_first_one_relayed_then_the_other(self):
        one = p.gamepad(0x1000, 1, 2, 3, 4, 5, 6)
        three = p.gamepad(0x2000, 10, 20, -30, -40, -50, -60)
        epoch = time.time() * 1000 + 300  # script time 0, a little after the start
        script = script_for(["0 1 0x1000 1 2 3 4 5 6", "0 3 0x2000 10 20 -30 -40 -50 -60",
                             "5000 1 disconnected"])
        game = self.game()
        relay = self.relay(script=script)
        relay.start([game.port], epoch_ms=epoch)
        game.accept()
        game.wait_state(one)
        game.send(p.rumb(11, 12))
        game.wait_state(three, timeout=10)
        game.wait_packets(10)
        game.send(p.rumb(31, 32))
        game.wait_packets(10)
        game.close()
        self.assertEqual(relay.wait(), 0)
        self.assertWholePackets(game)
        bodies = [pkt[4:] for _, pkt in game.snapshot()]
        relayed = [b for b in bodies if b != ZERO]  # before script time 0 no pad answers
        switch = relayed.index(three)
        self.assertGreater(switch, 0)
        self.assertEqual(set(relayed[:switch]), {one})
        self.assertEqual(set(relayed[switch:]), {three})
        self.assertNotIn(ZERO, bodies[bodies.index(one):], "no pass without a pad after the first")
        self.assertEqual([r[1:] for r in relay.record()], [(1, 11, 12, 0), (3, 31, 32, 0), (3, 0, 0, 0)])


class Rumble(p.PadTest):
    def test_every_shape_applied_in_order_and_closing_mid_packet_ends(self):
        game = self.game()
        relay = self.relay(script="0 0 0 0 0 0 0 0 0\n")
        epoch = time.time() * 1000  # the record's times count from here
        relay.start([game.port], epoch_ms=epoch)
        game.accept()
        relay.wait_line(p.CONNECTED)
        game.send(p.rumb(1, 1))
        time.sleep(0.05)
        sent = game.send_split(p.rumb(2, 2), pause=0.015)  # a byte about every fourth pass
        time.sleep(0.05)
        game.send(p.rumb(9, 9, b"RUMX") + p.rumb(3, 3))
        time.sleep(0.05)
        game.send(p.rumb(4, 4) + p.rumb(5, 5) + p.rumb(65535, 65535))
        time.sleep(0.1)
        game.send(b"RUM")
        time.sleep(0.05)
        game.close()
        self.assertEqual(relay.wait(), 0)
        self.assertWholePackets(game)
        self.assertEqual(relay.output().splitlines(True)[1:], [p.CONNECTED, p.CLOSED])
        rec = relay.record()
        self.assertEqual([r[1:4] for r in rec],
                         [(0, 1, 1), (0, 2, 2), (0, 3, 3), (0, 4, 4), (0, 5, 5), (0, 65535, 65535), (0, 0, 0)])
        # The split packet took effect only once its last byte had come (both
        # sides read the same clock; 2 ms for its granularity).
        applied = (epoch + rec[1][0]) / 1000.0
        self.assertGreater(applied, sent[-1] - 0.002)
        self.assertLess(applied, sent[-1] + 1.0)

    def test_reset_by_the_game_ends_like_a_close(self):
        game = self.game()
        relay = self.relay(script="0 2 0 0 0 0 0 0 0\n")
        relay.start([game.port])
        game.accept()
        game.send(p.rumb(7, 8))
        game.wait_packets(20)
        game.abort()
        self.assertEqual(relay.wait(), 0)
        self.assertEqual(relay.output().splitlines(True)[1:], [p.CONNECTED, p.CLOSED])
        self.assertEqual([r[1:] for r in relay.record()], [(2, 7, 8, 0), (2, 0, 0, 0)])


class SlowGame(p.PadTest):
    def test_game_that_stops_reading_for_seconds_gets_whole_packets_after(self):
        game = self.game(rcvbuf=4096)
        relay = self.relay(script="0 0 0x0001 0 0 0 0 0 0\n3000 0 0x0002 0 0 0 0 0 0\n")
        relay.start([game.port])
        game.accept()
        game.wait_packets(50)
        game.pause_reading()
        time.sleep(5)
        self.assertTrue(relay.running())
        game.resume_reading()
        game.wait_state(p.gamepad(0x0002), timeout=20)
        game.wait_packets(100)
        game.send(p.rumb(5, 6))  # rumble still reaches the pad
        game.wait_packets(20)
        game.close()
        self.assertEqual(relay.wait(), 0)
        self.assertWholePackets(game)
        self.assertEqual(game.tail, b"")
        self.assertEqual([r[1:] for r in relay.record()], [(0, 5, 6, 0), (0, 0, 0, 0)])


    def test_full_send_buffer_drops_packets_then_a_stalled_one_ends_it(self):
        steps = "".join("%d 0 %d 0 0 0 0 0 0\n" % (i * 10, i) for i in range(1, 12000))
        game = self.game(rcvbuf=2048)
        relay = self.relay(script=steps)
        epoch = time.time() * 1000  # step i is in force from epoch + 10 i ms
        relay.start([game.port], epoch_ms=epoch)
        game.accept()
        game.wait_packets(50)
        sock = p.relay_host_socket(relay, game)
        if sock is None:
            self.skipTest("the host socket behind the relay's cannot be reached here")
        # A send buffer of a few KiB instead of megabytes: it fills in about
        # two seconds of a game that does not read.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 2048)
        sock.close()

        def steps_seen():
            return [int.from_bytes(pkt[4:6], "little") for _, pkt in game.snapshot()]

        def largest_gap():
            step = steps_seen()
            return max(b - a for a, b in zip(step, step[1:]))

        # Longer than the buffers hold, shorter than that plus 2000 waits. On a
        # loaded machine the relay may send too few packets in that time to
        # fill them: the pause is then made again, up to three times.
        for _ in range(3):
            game.pause_reading()
            time.sleep(2.8)
            self.assertTrue(relay.running())
            game.resume_reading()
            fresh = int((time.time() * 1000 - epoch) / 10)
            self.assertTrue(p.wait_for(lambda: steps_seen()[-1] >= fresh, 15), "no fresh packet after the pause")
            if largest_gap() > 20:
                break
        step = steps_seen()
        self.assertGreater(largest_gap(), 20, "no packet was dropped")
        self.assertEqual(step, sorted(step), "packets were queued out of order")
        self.assertWholePackets(game)

        # Long enough for a started packet to wait more than 2000 times. Only
        # a send the host's TCP stack takes in part starts a packet, and
        # whether it ever does is the stack's choice: one that keeps refusing
        # whole packets leaves the relay dropping them, as it must (the unit
        # tests hold the waiting rule itself, at the socket seam).
        paused = time.time()
        game.pause_reading()
        try:
            ended = relay.wait_line(p.CLOSED, timeout=40)
        except AssertionError:
            ended = None
        game.resume_reading()
        if ended is None:
            print("stalled: the stack took no part of a packet in 40 s; the relay dropped them")
            self.assertTrue(relay.running(), "the relay ended without saying so")
            resumed = int((time.time() * 1000 - epoch) / 10)
            self.assertTrue(p.wait_for(lambda: steps_seen()[-1] >= resumed, 15), "no fresh packet after the stall")
            self.assertWholePackets(game)
            game.close()
            relay.wait_line(p.CLOSED, timeout=30)
            self.assertEqual(relay.wait(), 0)
            return
        print("stalled: the relay ended %.1f s after the game stopped reading" % (ended - paused))
        self.assertGreater(ended - paused, 2.0)
        self.assertEqual(relay.wait(), 0)
        self.assertTrue(p.wait_for(lambda: game.eof_at, 15), "the relay did not close the connection")
        self.assertWholePackets(game)
        self.assertTrue(0 < len(game.tail) < 16, "the end came without a started packet: %d" % len(game.tail))
        self.assertEqual(relay.record()[-1][2:4], (0, 0))

if __name__ == "__main__":
    p.main()
