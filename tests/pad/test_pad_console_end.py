"""kalyth_pad ended from its console while the game rumbles: the motors stop
before it goes, and nothing the game sends afterwards starts them again."""

import os
import pty
import signal
import subprocess
import time

import pad_e2e as p

PAD0 = "0 0 0 0 0 0 0 0 0\n"


class ConsoleEnd(p.PadTest):
    def test_ctrl_c_while_rumbling_stops_the_motors(self):
        cases = [
            # A terminal as standard input is the program's console under Wine.
            ("standard input is the console", "terminal"),
            ("standard input is not the console", "devnull"),
        ]
        for i, (what, stdin_kind) in enumerate(cases):
            with self.subTest(what):
                stdin = subprocess.DEVNULL
                if stdin_kind == "terminal":
                    master, slave = pty.openpty()
                    self.addCleanup(os.close, master)
                    self.addCleanup(os.close, slave)
                    stdin = slave
                game = self.game()
                relay = self.relay(script=PAD0, sub="case%d" % i)
                relay.start([game.port], stdin=stdin)
                game.accept()
                relay.wait_line(p.CONNECTED)
                game.send(p.rumb(40000, 20000))
                self.assertTrue(p.wait_for(lambda: len(relay.record()) >= 1, 10), "the rumble never arrived")
                relay.proc.send_signal(signal.SIGINT)  # Wine's Ctrl+C
                # Whatever the game sends meanwhile, the stop is the last word.
                game.send(p.rumb(50000, 50000))
                relay.wait(timeout=10)
                rec = [r[1:4] for r in relay.record()]
                self.assertEqual(rec[0], (0, 40000, 20000), rec)
                self.assertEqual(rec[-1], (0, 0, 0), rec)
                self.assertNotIn(p.CLOSED, relay.output())


if __name__ == "__main__":
    p.main()
