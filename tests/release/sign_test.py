"""The signed release: scripts/package.sh --sign with a throwaway code-signing
certificate made here with openssl, over a copy of the first package's
libraries (release.package, in $KIT_RELEASE_DIR/a), in $KIT_RELEASE_DIR/s.

Checks that osslsigncode verifies every signed executable against that
certificate, that the signed files differ from the unsigned ones only by the
signature, that they still run, that the unsigned zip is the first package's
byte for byte, that SHA256SUMS lists both zips, and that the password never
shows; and, without building anything, that a wrong, missing or
command-line password is refused with a clear message and no zip.

Environment: that of release_test.py (tests/release/CMakeLists.txt).
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import release_test as r  # noqa: E402

k = r.k
PACKAGE = os.path.join(r.SOURCE_DIR, "scripts", "package.sh")
PASSWORD = "Qz7-pfx-word-4418"


def own_folder(prefix):
    base = os.environ.get("KIT_E2E_TMP") or tempfile.gettempdir()
    os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix, dir=base)


def make_certificate(folder, password):
    """A self-signed certificate for code signing, its key, and both in a .pfx
    under the password: what a porting team's certificate looks like to the
    signing step. Returns (pfx, the certificate in PEM)."""
    key, cert, pfx = (os.path.join(folder, n) for n in ("key.pem", "cert.pem", "kit.pfx"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "30", "-subj", "/CN=Kit release test signer",
                    "-addext", "keyUsage=critical,digitalSignature",
                    "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx,
                    "-passout", "env:KIT_TEST_PFX_PASS"], check=True, capture_output=True,
                   env=dict(os.environ, KIT_TEST_PFX_PASS=password))
    return pfx, cert


def pe_fields(data):
    """Offsets of the PE checksum and of the certificate table's directory
    entry (offset, size), which signing changes."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (112 if magic == 0x20B else 96)
    return opt + 64, dirs + 4 * 8


def run_package(build, args, env_extra=None):
    env = dict(os.environ, KIT_BUILD=build, KIT_JOBS=os.environ.get("KIT_JOBS", "4"))
    env.pop("SOURCE_DATE_EPOCH", None)
    env.pop("KIT_SIGN_PASS", None)
    env.update(env_extra or {})
    return subprocess.run(["bash", PACKAGE] + args, env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)


class Refusals(unittest.TestCase):
    """Each refused before the build starts: a wrong password costs a second,
    and no zip is written."""

    @classmethod
    def setUpClass(cls):
        cls.dir = own_folder("sign-refusals-")
        cls.pfx, _ = make_certificate(cls.dir, PASSWORD)
        cls.good_file = os.path.join(cls.dir, "good-pass")
        with open(cls.good_file, "w") as f:
            f.write(PASSWORD + "\n")
        cls.wrong_file = os.path.join(cls.dir, "wrong-pass")
        with open(cls.wrong_file, "w") as f:
            f.write("not-" + PASSWORD + "\n")
        cls.not_pfx = os.path.join(cls.dir, "cert.pem")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_refused_with_a_clear_message_and_no_zip(self):
        pfx = self.pfx
        cases = [
            ("wrong password from the variable", ["--sign", pfx], {"KIT_SIGN_PASS": "not-" + PASSWORD},
             "cannot open the certificate %s: the password is wrong" % pfx),
            ("wrong password from a file", ["--sign", pfx, "--sign-pass-file", self.wrong_file], {},
             "cannot open the certificate %s: the password is wrong" % pfx),
            ("a certificate that is no .pfx", ["--sign", self.not_pfx], {"KIT_SIGN_PASS": PASSWORD},
             "cannot open the certificate %s: the password is wrong or the file is not a .pfx (PKCS#12) file"
             % self.not_pfx),
            ("no password at all", ["--sign", pfx], {},
             "--sign needs the certificate's password: set KIT_SIGN_PASS or give --sign-pass-file FILE"),
            ("password on the command line", ["--sign", pfx, "--sign-pass", PASSWORD], {},
             "a password is not taken on the command line"),
            ("password on the command line, joined", ["--sign", pfx, "--password=" + PASSWORD], {},
             "a password is not taken on the command line"),
            ("missing certificate", ["--sign", os.path.join(self.dir, "none.pfx")], {"KIT_SIGN_PASS": PASSWORD},
             "cannot read the certificate " + os.path.join(self.dir, "none.pfx")),
            ("missing password file", ["--sign", pfx, "--sign-pass-file", os.path.join(self.dir, "none")], {},
             "cannot read the password file " + os.path.join(self.dir, "none")),
            ("--sign without its value", ["--sign"], {}, "--sign needs a value"),
            ("a time-stamp server without --sign", ["--timestamp", "http://127.0.0.1:9/"], {},
             "--sign-pass-file and --timestamp go with --sign CERT.pfx"),
        ]
        for what, args, env, message in cases:
            with self.subTest(what):
                build = tempfile.mkdtemp(prefix="b-", dir=self.dir)
                res = run_package(build, args, env)
                out = res.stdout + res.stderr
                self.assertEqual(res.returncode, 2, out)
                self.assertIn("package: " + message, res.stderr)
                self.assertNotIn(PASSWORD, out.replace("not-" + PASSWORD, ""))
                self.assertFalse(os.path.exists(os.path.join(build, "dist")), out)
                self.assertFalse(os.path.exists(os.path.join(build, "package")), out)
                # The password's file of the run is gone.
                self.assertEqual([n for n in os.listdir(build) if n.startswith("sign.")], [])


class Signed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        first = os.path.join(r.RELEASE_DIR, "a")
        cls.build = os.path.join(r.RELEASE_DIR, "s")
        shutil.rmtree(cls.build, ignore_errors=True)
        shutil.copytree(os.path.join(first, "package", "build", "deps"),
                        os.path.join(cls.build, "package-libs", "deps"), symlinks=True)
        cls.dir = os.path.join(cls.build, "cert")
        os.makedirs(cls.dir)
        cls.pfx, cls.cert = make_certificate(cls.dir, PASSWORD)
        # As a team would write it: one line, with its line end.
        pass_file = os.path.join(cls.dir, "pass")
        with open(pass_file, "w") as f:
            f.write(PASSWORD + "\n")
        res = run_package(cls.build, ["--reuse-libs", "--sign", cls.pfx, "--sign-pass-file", pass_file])
        cls.output = res.stdout + res.stderr
        if res.returncode != 0:
            raise AssertionError("the signed package failed:\n" + cls.output)
        dist = os.path.join(cls.build, "dist")
        cls.first_zip = r.the_zip(first)
        name = os.path.basename(cls.first_zip)
        cls.zip_path = os.path.join(dist, name)
        cls.signed_path = os.path.join(dist, name[:-len(".zip")] + "-signed.zip")
        cls.unsigned = r.read_zip(cls.zip_path)
        cls.signed = r.read_zip(cls.signed_path)

    def test_the_unsigned_zip_is_the_first_package_byte_for_byte(self):
        with open(self.first_zip, "rb") as fa, open(self.zip_path, "rb") as fs:
            self.assertTrue(fa.read() == fs.read(), r.differences(self.first_zip, self.zip_path))

    def test_sums_list_both_zips(self):
        lines = []
        for path in [self.zip_path, self.signed_path] + r.linux_checkers(os.path.join(self.build, "dist")):
            with open(path, "rb") as f:
                lines.append("%s  %s\n" % (hashlib.sha256(f.read()).hexdigest(), os.path.basename(path)))
        with open(os.path.join(self.build, "dist", "SHA256SUMS")) as f:
            self.assertEqual(f.read(), "".join(lines))

    def test_the_password_never_shows(self):
        self.assertNotIn(PASSWORD, self.output)
        for root, _, names in os.walk(os.path.join(self.build, "package")):
            for n in names:
                if n.endswith(".log"):
                    with open(os.path.join(root, n), errors="replace") as f:
                        self.assertNotIn(PASSWORD, f.read(), n)
        self.assertEqual([n for n in os.listdir(self.build) if n.startswith("sign.")], [])

    def test_only_the_signatures_differ(self):
        self.assertEqual(list(self.signed), list(self.unsigned))
        with zipfile.ZipFile(self.zip_path) as zu, zipfile.ZipFile(self.signed_path) as zs:
            self.assertEqual([(i.date_time, i.external_attr) for i in zu.infolist()],
                             [(i.date_time, i.external_attr) for i in zs.infolist()])
        for name, plain in self.unsigned.items():
            signed = self.signed[name]
            with self.subTest(name):
                if not name.endswith(".exe"):
                    self.assertEqual(signed, plain)
                    continue
                checksum, cert_dir = pe_fields(plain)
                self.assertEqual(plain[cert_dir:cert_dir + 8], b"\0" * 8)
                offset, size = struct.unpack_from("<II", signed, cert_dir)
                # The certificate table follows the file, 8-byte aligned, to its end.
                self.assertGreaterEqual(offset, len(plain))
                self.assertLess(offset, len(plain) + 8)
                self.assertEqual(offset + size, len(signed))
                self.assertEqual(signed[len(plain):offset], b"\0" * (offset - len(plain)))
                masked = bytearray(signed[:len(plain)])
                masked[checksum:checksum + 4] = plain[checksum:checksum + 4]
                masked[cert_dir:cert_dir + 8] = plain[cert_dir:cert_dir + 8]
                self.assertTrue(bytes(masked) == plain, "bytes other than the signature's differ")

    def test_osslsigncode_verifies_every_executable(self):
        folder = own_folder("signed-verify-")
        try:
            exes = [n for n in self.signed if n.endswith(".exe")]
            self.assertGreaterEqual(len(exes), 3)
            for name in exes:
                with self.subTest(name):
                    path = os.path.join(folder, name)
                    with open(path, "wb") as f:
                        f.write(self.signed[name])
                    res = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", path],
                                         capture_output=True, text=True)
                    self.assertEqual(res.returncode, 0, res.stdout + res.stderr)
                    self.assertIn("Signature verification: ok", res.stdout)
                    self.assertIn("Subject: /CN=Kit release test signer", res.stdout)
                    # Trusted by nothing but the test's own certificate.
                    res = subprocess.run(["osslsigncode", "verify", "-in", path], capture_output=True, text=True)
                    self.assertNotEqual(res.returncode, 0, res.stdout)
                    # A byte changed after signing breaks the signature.
                    data = bytearray(self.signed[name])
                    data[0x400] ^= 1
                    with open(path, "wb") as f:
                        f.write(data)
                    res = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", path],
                                         capture_output=True, text=True)
                    self.assertNotEqual(res.returncode, 0, res.stdout)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_signed_programs_run(self):
        folder = own_folder("signed-run-")
        try:
            kits = {}
            for which, path in (("plain", self.zip_path), ("signed", self.signed_path)):
                kits[which] = os.path.join(folder, which)
                with zipfile.ZipFile(path) as z:
                    z.extractall(kits[which])
            res = subprocess.run(["wine", os.path.join(kits["signed"], "kit_extract.exe")], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=120, env=k.wine_env())
            self.assertEqual(res.returncode, 64, res.stdout)
            self.assertIn(b"usage: kit_extract IMAGE DEST", res.stdout)
            if "kit_check.exe" in self.signed:
                got = {}
                for which, kit in kits.items():
                    res = subprocess.run(["wine", os.path.join(kit, "kit_check.exe"), "launcher.ini"], cwd=kit,
                                         stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                                         env=k.wine_env())
                    got[which] = (res.returncode, res.stdout)
                self.assertIn(got["signed"][0], (0, 1), got["signed"][1])
                self.assertTrue(got["signed"][1].replace(b"\r\n", b"\n").splitlines()[-1].startswith(b"launcher.ini: "))
                self.assertEqual(got["signed"], got["plain"])
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_the_launcher_starts_signed(self):
        folder = own_folder("signed-launcher-")
        try:
            kit_dir = os.path.join(folder, "kit")
            with zipfile.ZipFile(self.signed_path) as z:
                z.extractall(kit_dir)
            kit = k.Kit(kit_dir)
            d = kit.start(lang="en")
            try:
                title = k.wait_for(lambda: d.title(), 30) or ""
                self.assertIn(r.git_version()[2], title)
                d.close()
                d.gone(15)
            finally:
                d.stop()
                if kit.launcher.poll() is None:
                    kit.launcher.kill()
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
