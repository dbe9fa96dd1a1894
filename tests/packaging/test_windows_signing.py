"""Authenticode signing of the Windows release. A build tree of the test's own is configured
(first unsigned, which says so once, then with a throwaway certificate made here by openssl) and
builds the installer and the MSI with the certificate's password in its environment only:
osslsigncode accepts the program, the installer, the uninstaller in the tree the installer makes
(under Wine) and the MSI, which installs, and names the signer; WebView2Loader.dll keeps Microsoft's signature;
a wrong password fails the build and makes no package; the password is nowhere in the build tree,
its cache or its logs, and a password given as a build setting is refused and leaves the cache. The build this test belongs to, unless it was configured
with a certificate, is the unsigned case: its packages exist and carry no signature.

Environment (set by CTest): QV_SOURCE_DIR; QV_BUILD_DIR, the build; QV_INSTALLER, QV_MSI and
QV_PROGRAM, that build's installer, MSI and packaged program; QV_WEBVIEW2_LOADER;
QV_SIGNING_BUILD_JOBS, how many jobs build the test's tree (default 3).
"""
import os
import re
import secrets
import shutil
import subprocess
import tempfile
import unittest

from windows_prefix import EXE, LOADER, PRODUCT, Wine, sha256

SIGNED_NOTICE = "Authenticode: signing with"
UNSIGNED_NOTICE = "Authenticode: unsigned build"
PASSWORD_REFUSED = "QV_SIGN_PASSWORD is not a build setting"


def verify(path, ca=None):
    """(osslsigncode verify's exit code, its output) for a file."""
    args = ["osslsigncode", "verify"] + (["-CAfile", ca] if ca else []) + ["-in", path]
    r = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       errors="replace", timeout=120)
    return r.returncode, r.stdout + r.stderr


def signers(output):
    """The subjects of the signing certificates a verification names (the signature's, then the
    chain it was verified with)."""
    return re.findall(r"Signer #0:\s*\n\s*Subject: (.*)", output)


class SignedBuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        source = os.environ.get("QV_SOURCE_DIR", "")
        main_build = os.environ.get("QV_BUILD_DIR", "")
        if not source or not main_build:
            raise unittest.SkipTest("QV_SOURCE_DIR and QV_BUILD_DIR are not set")
        cls.tmp = tempfile.mkdtemp(prefix="qv-signing-")
        cls.password = "qv-pw-" + secrets.token_hex(16)
        cls.signer = "Pinecourt Test Signing " + secrets.token_hex(4)
        key, cls.cert = os.path.join(cls.tmp, "key.pem"), os.path.join(cls.tmp, "cert.pem")
        cls.pkcs12 = os.path.join(cls.tmp, "release.p12")
        # The password reaches openssl through its environment too, never a command line.
        env = {**os.environ, "QV_TEST_P12_PASSWORD": cls.password}
        for args in (
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", f"/CN={cls.signer}/O=pinecourt", "-addext", "extendedKeyUsage=codeSigning",
             "-addext", "keyUsage=digitalSignature", "-keyout", key, "-out", cls.cert],
            ["openssl", "pkcs12", "-export", "-inkey", key, "-in", cls.cert, "-out", cls.pkcs12,
             "-passout", "env:QV_TEST_P12_PASSWORD"]):
            subprocess.run(args, env=env, check=True, capture_output=True, timeout=120)
        os.remove(key)

        cls.build = os.path.join(cls.tmp, "build")
        # The pinned WebView2 SDK as the build restored it (checked against its hash again).
        shutil.copytree(os.path.join(main_build, "nuget", "packages"),
                        os.path.join(cls.build, "nuget", "packages"))
        # The password is in the environment of every step, as a release build's would be.
        env = {**os.environ, "QV_SIGN_PASSWORD": cls.password}

        def step(log_name, *args, password=cls.password):
            log = os.path.join(cls.build, log_name)
            with open(log, "w") as out:
                code = subprocess.run(args, cwd=source, env={**env, "QV_SIGN_PASSWORD": password},
                                      stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=subprocess.STDOUT,
                                      timeout=1500).returncode
            with open(log, errors="replace") as f:
                return code, f.read()

        configure = ["cmake", "--preset", "windows", "-B", cls.build, "-DQV_BUILD_TESTS=OFF"]
        cls.unsigned_configure = step("configure-unsigned.log", *configure)
        cls.signed_configure = step("configure-signed.log", *configure,
                                    f"-DQV_SIGN_PKCS12={cls.pkcs12}")
        jobs = os.environ.get("QV_SIGNING_BUILD_JOBS", "3")
        cls.build_result = step("build.log", "cmake", "--build", cls.build, "--target", "installer",
                                "msi", "-j", jobs)
        # The MSI's actions as they went into it (the step below makes them again).
        cls.actions = os.path.join(cls.build, "packaging", "msi", "msi-actions.dll")
        cls.actions_verified = verify(cls.actions, cls.cert)
        # With a wrong password the package is not made (no unsigned one in its place), and the
        # build fails saying so.
        cls.msi = os.path.join(cls.build, "packages", "quorvale-desktop_1.3.0_x64.msi")
        if os.path.exists(cls.msi):
            os.replace(cls.msi, cls.msi + ".kept")
            cls.wrong_password = step("build-wrong-password.log", "cmake", "--build", cls.build,
                                      "--target", "msi", password="not-" + cls.password)
            cls.msi_made_with_wrong_password = os.path.exists(cls.msi)
            os.replace(cls.msi + ".kept", cls.msi)
        # A password handed to CMake as a setting is refused and taken out of the cache again.
        cls.refused = step("configure-refused.log", *configure, f"-DQV_SIGN_PASSWORD={cls.password}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def signed_by_the_certificate(self, path, verified=None):
        code, out = verified or verify(path, self.cert)
        self.assertEqual(code, 0, f"{path}: {out}")
        self.assertEqual(set(signers(out)), {f"/CN={self.signer}/O=pinecourt"}, out)
        self.assertIn(f"Text description: {PRODUCT}", out)

    def microsofts_loader(self, loader):
        """The loader as Microsoft signed it, not signed again."""
        if os.environ.get("QV_WEBVIEW2_LOADER"):
            self.assertEqual(sha256(loader), sha256(os.environ["QV_WEBVIEW2_LOADER"]))
        code, out = verify(loader)
        self.assertEqual(signers(out)[:1], [
            "/C=US/ST=Washington/L=Redmond/O=Microsoft Corporation/CN=Microsoft Corporation"], out)
        self.assertNotIn(self.signer, out)

    def test_configure_says_once_whether_it_signs(self):
        code, out = self.unsigned_configure
        self.assertEqual(code, 0, out)
        self.assertEqual(out.count(UNSIGNED_NOTICE), 1, out)
        self.assertNotIn(SIGNED_NOTICE, out)
        code, out = self.signed_configure
        self.assertEqual(code, 0, out)
        self.assertEqual(out.count(SIGNED_NOTICE), 1, out)
        self.assertNotIn(UNSIGNED_NOTICE, out)

    def test_release_files_are_signed(self):
        code, out = self.build_result
        self.assertEqual(code, 0, out[-5000:])
        packages = os.path.join(self.build, "packages")
        for path in (os.path.join(self.build, "packaging", "program", EXE),
                     os.path.join(packages, "quorvale-desktop_1.3.0_x64-setup.exe"),
                     os.path.join(packages, "quorvale-desktop_1.3.0_x64.msi")):
            with self.subTest(path=os.path.basename(path)):
                self.signed_by_the_certificate(path)
        with self.subTest(path="msi-actions.dll"):
            self.signed_by_the_certificate(self.actions, self.actions_verified)

    def test_a_wrong_password_fails_the_build(self):
        self.assertEqual(self.build_result[0], 0)
        code, out = self.wrong_password
        self.assertNotEqual(code, 0, out)
        self.assertIn("could not sign", out)
        self.assertFalse(self.msi_made_with_wrong_password)

    def test_installed_tree_is_signed_and_the_loader_is_microsofts(self):
        self.assertEqual(self.build_result[0], 0)
        wine = Wine()
        try:
            installer = os.path.join(self.build, "packages", "quorvale-desktop_1.3.0_x64-setup.exe")
            self.assertEqual(wine.run(wine.windows(installer), "/S", "/CurrentUser"), 0)
            wine.wait_idle()
            folder = os.path.join(wine.local_appdata, "Programs", PRODUCT)
            for name in ("uninstall.exe", EXE):
                with self.subTest(name=name):
                    self.signed_by_the_certificate(os.path.join(folder, name))
            self.microsofts_loader(os.path.join(folder, LOADER))

            # The signed MSI installs, and so are the files it puts in Program Files.
            self.assertEqual(wine.run("msiexec", "/i", wine.windows(self.msi), "/qn"), 0)
            self.signed_by_the_certificate(wine.unix("Program Files", PRODUCT, EXE))
            self.microsofts_loader(wine.unix("Program Files", PRODUCT, LOADER))
        finally:
            wine.close()

    def test_the_password_is_nowhere_in_the_build_tree(self):
        code, out = self.refused
        self.assertNotEqual(code, 0, out)
        self.assertIn(PASSWORD_REFUSED, out)
        cache = os.path.join(self.build, "CMakeCache.txt")
        self.assertTrue(os.path.isfile(cache))
        with open(cache, errors="replace") as f:
            self.assertNotRegex(f.read(), r"(?m)^QV_SIGN_PASSWORD:")
        # Every file: the cache, the generated build files, ninja's and CMake's logs, the logs of
        # the steps above, the signed packages.
        needles = [self.password.encode(), self.password.encode("utf-16-le")]
        seen = 0
        for root, _, files in os.walk(self.build):
            for name in files:
                path = os.path.join(root, name)
                if os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                seen += 1
                for needle in needles:
                    self.assertNotIn(needle, data, path)
        self.assertGreater(seen, 100)
        for log in ("build.log", ".ninja_log", "CMakeFiles/CMakeOutput.log"):
            self.assertTrue(os.path.isfile(os.path.join(self.build, log)), log)


class UnsignedBuildTest(unittest.TestCase):
    """The build the test belongs to, configured without a certificate."""

    def test_packages_are_built_unsigned(self):
        build = os.environ.get("QV_BUILD_DIR", "")
        if not build:
            self.skipTest("QV_BUILD_DIR is not set")
        with open(os.path.join(build, "CMakeCache.txt"), errors="replace") as f:
            if re.search(r"^QV_SIGN_PKCS12:FILEPATH=.+$", f.read(), re.M):
                self.skipTest("this build signs")
        for variable in ("QV_PROGRAM", "QV_INSTALLER", "QV_MSI"):
            path = os.environ.get(variable, "")
            with self.subTest(variable=variable):
                self.assertTrue(os.path.isfile(path), path)
                code, out = verify(path)
                self.assertNotEqual(code, 0, out)
                self.assertRegex(out, r"No signature found|has no signature")


if __name__ == "__main__":
    unittest.main()
