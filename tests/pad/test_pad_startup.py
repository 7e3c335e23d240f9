"""kalyth_pad's start: which XInput library it takes, what it says when there
is none, how it reads the port, and what the executable links against."""

import os
import re
import subprocess
import unittest

import pad_e2e as p

FULL, NOSET, NOGET = "xinput_standin.dll", "xinput_standin_noset.dll", "xinput_standin_noget.dll"
PAD0 = "0 0 0x1234 7 9 -100 200 -300 400\n"


class Libraries(p.PadTest):
    def test_library_order_and_fallbacks(self):
        cases = [
            ("the second name when the first lacks XInputGetState",
             {"xinput1_4.dll": NOGET, "xinput1_3.dll": FULL}, p.NATIVE_XINPUT, True),
            ("XInputSetState only from the library that gave XInputGetState",
             {"xinput1_4.dll": NOSET, "xinput1_3.dll": FULL}, p.NATIVE_XINPUT, False),
            ("the third name when the first two do not load",
             {"xinput9_1_0.dll": FULL}, "xinput1_4,xinput1_3=d;xinput9_1_0=n", True),
        ]
        for i, (what, dlls, overrides, rumble) in enumerate(cases):
            with self.subTest(what):
                game = self.game()
                relay = self.relay(script=PAD0, dlls=dlls, overrides=overrides, sub="case%d" % i)
                relay.start([game.port])
                game.accept()
                relay.wait_line(p.CONNECTED)
                game.send(p.rumb(1000, 2000))
                game.wait_state(p.gamepad(0x1234, 7, 9, -100, 200, -300, 400))
                game.wait_packets(20)
                game.close()
                self.assertEqual(relay.wait(), 0)
                rec = [r[1:] for r in relay.record()]
                self.assertEqual(rec, [(0, 1000, 2000, 0), (0, 0, 0, 0)] if rumble else [])

    def test_no_usable_library_ends_with_one(self):
        cases = [
            ("none loads", {}, "xinput1_4,xinput1_3,xinput9_1_0=d"),
            ("none has XInputGetState", {"xinput1_4.dll": NOGET, "xinput1_3.dll": NOGET,
                                         "xinput9_1_0.dll": NOGET}, "xinput1_4,xinput1_3,xinput9_1_0=n"),
        ]
        for i, (what, dlls, overrides) in enumerate(cases):
            with self.subTest(what):
                game = self.game()
                relay = self.relay(script=PAD0, dlls=dlls, overrides=overrides, sub="case%d" % i)
                relay.start([game.port])
                self.assertEqual(relay.wait(), 1)
                self.assertEqual(relay.output(), p.NOT_FOUND)
                self.assertFalse(game.extra_connection(0.5), "connected without XInput")


class Port(p.PadTest):
    def test_port_read_like_atoi(self):
        # Arguments that name no listening port: only the banner is checked.
        cases = [([], 47011), (["abc"], 0), (["-7"], -7), (["  12x", "99"], 12)]
        for i, (args, port) in enumerate(cases):
            with self.subTest(args=args):
                relay = self.relay(script=PAD0, sub="case%d" % i)
                relay.start(args)
                relay.wait_line(lambda l: l.startswith(p.banner_prefix()))
                self.assertTrue(relay.running(), "the banner came only at exit")
                relay.kill()
                self.assertBanner(relay.output().splitlines(True)[0], port)

    def test_low_16_bits_of_a_large_port_are_used(self):
        game = self.game()
        relay = self.relay(script=PAD0)
        relay.start([" +%dtail" % (game.port + 65536)])
        game.accept()
        relay.wait_line(p.CONNECTED)
        self.assertTrue(relay.running())
        lines = relay.output().splitlines(True)
        self.assertBanner(lines[0], game.port + 65536)
        self.assertEqual(lines[1:], [p.CONNECTED])
        game.close()
        self.assertEqual(relay.wait(), 0)
        self.assertEqual(relay.output().splitlines(True)[1:], [p.CONNECTED, p.CLOSED])


class Output(p.PadTest):
    def test_each_message_reaches_a_log_file_when_printed(self):
        log = os.path.join(self.dir, "relay.log")

        def text():
            with open(log, "rb") as f:
                return f.read().decode("latin-1").replace("\r\n", "\n")
        game = self.game()
        relay = self.relay(script=PAD0)
        relay.start([game.port], log=log)
        game.accept()
        self.assertTrue(p.wait_for(lambda: text().endswith(p.CONNECTED), 10), text())
        self.assertTrue(relay.running())
        lines = text().splitlines(True)
        self.assertBanner(lines[0], game.port)
        self.assertEqual(lines[1:], [p.CONNECTED])
        game.close()
        self.assertEqual(relay.wait(), 0)
        self.assertEqual(text().splitlines(True)[1:], [p.CONNECTED, p.CLOSED])


class Console(p.PadTest):
    def test_in_a_console_it_relays_and_ctrl_c_ends_it_at_once(self):
        # A terminal as standard input is a console to the program under Wine:
        # the relay changes its mode and watches for Ctrl+C there.
        import pty
        import signal
        import time
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        game = self.game()
        relay = self.relay(script=PAD0)
        relay.start([game.port], stdin=slave)
        game.accept()
        relay.wait_line(p.CONNECTED)
        game.wait_packets(50)
        sent = time.time()
        relay.proc.send_signal(signal.SIGINT)  # Wine's Ctrl+C
        relay.wait(timeout=10)
        self.assertLess(time.time() - sent, 5.0)
        self.assertEqual(relay.output().splitlines(True)[1:], [p.CONNECTED])


class Executable(unittest.TestCase):
    def test_links_only_system_libraries_and_never_xinput(self):
        objdump = os.environ.get("KIT_OBJDUMP") or "i686-w64-mingw32-objdump"
        out = subprocess.run([objdump, "-p", p.PAD_EXE], capture_output=True, text=True, check=True).stdout
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", out)}
        # user32 for the hidden window that hears of the end of the session.
        self.assertTrue(dlls <= {"kernel32.dll", "msvcrt.dll", "winmm.dll", "ws2_32.dll", "user32.dll"}, dlls)
        self.assertIn("file format pei-i386", out)
        self.assertRegex(out, r"Subsystem\s+00000003\s+\(Windows CUI\)")  # a console program
        # The 1 ms timer resolution is asked for and given back.
        self.assertIn("timeBeginPeriod", out)
        self.assertIn("timeEndPeriod", out)

    def test_manifest_runs_as_invoker_on_windows_7_to_11(self):
        import xml.etree.ElementTree as ET
        raw = p.pe_resource(p.PAD_EXE, 24, 1)  # RT_MANIFEST, id 1: the one Windows reads
        self.assertIsNotNone(raw, "no manifest in the executable")
        root = ET.fromstring(raw)
        v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        compat = "{urn:schemas-microsoft-com:compatibility.v1}"
        levels = [e.get("level") for e in root.iter(v3 + "requestedExecutionLevel")]
        self.assertEqual(levels, ["asInvoker"])
        ident = root.find(v1 + "assemblyIdentity")
        self.assertEqual(ident.get("processorArchitecture"), "x86")
        systems = {e.get("Id").lower() for e in root.iter(compat + "supportedOS")}
        self.assertEqual(systems, {
            "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
            "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
            "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
            "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
        })


if __name__ == "__main__":
    p.main()
