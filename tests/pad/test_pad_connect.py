"""kalyth_pad's connection attempts: one a second while the game is not
listening, the whole schedule of 600 ending with exit code 0 and nothing said
(run with the fast connect clock), and no second connection after the end."""

import socket
import time

import pad_e2e as p

PAD0 = "0 0 0 0 0 0 0 0 0\n"


class Schedule(p.PadTest):
    def test_attempts_are_a_second_apart_until_the_game_listens(self):
        port = p.free_port()
        relay = self.relay(script=PAD0)
        relay.start([port])
        t_banner = relay.wait_line(lambda l: l.startswith(p.banner_prefix()))
        # Refused for the attempts at about 0, 1 and 2 s; listening from 2.5 s,
        # so the attempt at about 3 s is the one that connects.
        time.sleep(max(0.0, t_banner + 2.5 - time.time()))
        self.assertEqual(len(relay.output().splitlines()), 1, "only the banner while refused")
        game = self.game(port=port)
        game.accept(timeout=5)
        waited = game.accepted_at - t_banner
        self.assertGreater(waited, 2.6)
        self.assertLess(waited, 3.8)
        relay.wait_line(p.CONNECTED)
        game.close()
        self.assertEqual(relay.wait(), 0)

    def test_600_refused_attempts_end_with_zero_and_only_the_banner(self):
        port = p.free_port()
        relay = self.relay(script=PAD0, exe=p.FAST_EXE)
        relay.start([port])
        self.assertEqual(relay.wait(timeout=120), 0)
        lines = relay.output().splitlines(True)
        self.assertEqual(len(lines), 1, lines)
        self.assertBanner(lines[0], port)
        attempts = [text for _, text in relay.err if text.startswith("attempt ")]
        self.assertEqual(len(attempts), 600)
        self.assertEqual(attempts[-1], "attempt 600\n")

    def test_connection_sends_without_delay_and_never_blocks_the_pass(self):
        game = self.game()
        relay = self.relay(script=PAD0)
        relay.start([game.port])
        game.accept()
        relay.wait_line(p.CONNECTED)
        # The game sends nothing: a relay blocked in recv would send nothing either.
        game.wait_packets(50, timeout=10)
        nodelay = p.relay_socket_option(relay, game, socket.IPPROTO_TCP, socket.TCP_NODELAY)
        game.close()
        self.assertEqual(relay.wait(), 0)
        if nodelay is None:
            self.skipTest("the host socket behind the relay's cannot be read here")
        self.assertNotEqual(nodelay, 0, "TCP_NODELAY is not set")

    def test_no_reconnection_after_the_game_closes(self):
        game = self.game()
        relay = self.relay(script=PAD0, exe=p.FAST_EXE)
        relay.start([game.port])
        game.accept()
        relay.wait_line(p.CONNECTED)
        game.conn.close()  # the listener stays open for a second connection
        self.assertEqual(relay.wait(), 0)
        self.assertFalse(game.extra_connection(1.0), "the relay connected again")
        self.assertEqual([t for _, t in relay.err], ["attempt 1\n"])


if __name__ == "__main__":
    p.main()
