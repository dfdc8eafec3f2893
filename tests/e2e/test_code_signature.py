"""Signer checks under Wine on files signed at test time by osslsigncode with
a self-made certificate: a signed file passes and names its signer, a
tampered or unsigned one is rejected, and the signer name is compared
exactly."""
import os
import shutil
import subprocess
import unittest

import vektest
from interpreter_setups import EQUALS, check_lines, compose, run

SIGNER = "Vek Test Signer"


def make_certificate(folder):
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=" + SIGNER, "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    return key, cert


def sign(source, target, key, cert):
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Test", "-in", source, "-out", target],
                   check=True, capture_output=True)


class CodeSignatureTest(vektest.TempDirTestCase):
    def test_signed_tampered_and_unsigned_files(self):
        key, cert = make_certificate(self.tmp)
        unsigned = os.path.join(self.tmp, "unsigned.exe")
        shutil.copyfile(vektest.LAUNCHER, unsigned)
        signed = os.path.join(self.tmp, "signed.exe")
        sign(unsigned, signed, key, cert)
        tampered = os.path.join(self.tmp, "tampered.exe")
        data = bytearray(open(signed, "rb").read())
        # A byte of the code section: the signed hash no longer matches.
        data[0x1000] ^= 0xFF
        with open(tampered, "wb") as f:
            f.write(data)

        s = compose.Setup(title="Signature Test")
        checks = []
        cases = [
            # (file, signer parameter, expected result)
            (signed, SIGNER, "TRUE"),
            (signed, "", "TRUE"),
            (signed, "?", SIGNER),
            (signed, SIGNER.lower(), "FALSE"),
            (tampered, SIGNER, "FALSE"),
            (tampered, "?", ""),
            (unsigned, "", "FALSE"),
            (unsigned, "?", ""),
        ]
        for i, (path, signer, expected) in enumerate(cases):
            s.line("Verify Code Signature", vektest.winpath(path), signer, "R%d" % i)
            checks.append(("R%d" % i, EQUALS, expected))
        check_lines(s, checks)
        s.line("Terminate with Exit Code", "7")
        r = run(self, s)
        self.assertEqual(r.code, 7, "failed case: %s" % (cases[r.code - 100] if r.code and r.code >= 100 else r.code))


if __name__ == "__main__":
    unittest.main()
