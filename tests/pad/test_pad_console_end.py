"""kalyth_pad ended from its console (Ctrl+C) or by the end of the session
(logging off) while the game rumbles: the motors stop before it goes, and
nothing the game sends afterwards starts them again."""

import os
import pty
import signal
import subprocess
import threading

import pad_e2e as p

PAD0 = "0 0 0 0 0 0 0 0 0\n"
SESSION_END = os.environ.get("KIT_PAD_SESSION_END", "")
CONSOLE_BREAK = os.environ.get("KIT_PAD_CONSOLE_BREAK", "")


def win(path):
    return "Z:" + path.replace("/", "\\")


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


    def test_ctrl_c_from_the_console_while_rumbling_stops_the_motors(self):
        # A helper in the same console sends the event, as the keys would.
        # (Wine delivers no Ctrl+Break sent this way: the unit tests cover it.)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        game = self.game()
        relay = self.relay(script=PAD0)
        env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;" + p.NATIVE_XINPUT)
        helper = subprocess.Popen(["wine", CONSOLE_BREAK, win(relay.record_path),
                                   win(os.path.join(relay.root, relay.exe_name)), str(game.port)],
                                  cwd=relay.root, stdin=slave, stdout=slave, stderr=slave, env=env)
        self.addCleanup(lambda: helper.poll() is None and helper.kill())
        shown = []
        threading.Thread(target=self.drain, args=(master, shown), daemon=True).start()
        game.accept()
        game.send(p.rumb(40000, 20000))
        code = helper.wait(60)
        rec = [r[1:4] for r in relay.record()]
        self.assertNotEqual(code, 100, (rec, b"".join(shown)[-300:]))
        self.assertEqual(rec, [(0, 40000, 20000), (0, 0, 0)])

    @staticmethod
    def drain(fd, out):
        """Reads what the console shows, so that the terminal never fills up."""
        try:
            while True:
                data = os.read(fd, 4096)
                if not data:
                    return
                out.append(data)
        except OSError:
            return

    def test_logging_off_while_rumbling_stops_the_motors(self):
        # Windows tells a console program that has user32 loaded of the end of
        # the session through its windows only, as the helper does here.
        game = self.game()
        relay = self.relay(script=PAD0)
        relay.start([game.port])
        game.accept()
        relay.wait_line(p.CONNECTED)
        game.send(p.rumb(40000, 20000))
        self.assertTrue(p.wait_for(lambda: len(relay.record()) >= 1, 10), "the rumble never arrived")
        exe = win(os.path.join(relay.root, relay.exe_name))
        env = dict(os.environ, WINEDEBUG="-all")
        told = subprocess.run(["wine", SESSION_END, exe], capture_output=True, text=True, timeout=60, env=env)
        self.assertEqual((told.returncode, told.stdout.strip()), (0, "ended"), told.stderr)
        # The stop came while the window was told: the session may end now.
        rec = [r[1:4] for r in relay.record()]
        self.assertEqual(rec, [(0, 40000, 20000), (0, 0, 0)])
        game.send(p.rumb(50000, 50000))
        game.wait_packets(20)
        game.close()
        self.assertEqual(relay.wait(), 0)
        self.assertEqual([r[1:4] for r in relay.record()], rec, "nothing after the stop")


if __name__ == "__main__":
    p.main()
