# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The XXH64 (seed 0) of bytes, the digest the record's identity block
carries, computed by Debian's xxhsum: an implementation the driver shares
nothing with, so that the host's expected value never comes from the code
it checks."""
import shutil
import subprocess

from .firmware import SetupError


def xxh64(data):
    """The XXH64 of data with seed 0, as 16 upper-case hex digits (the
    application prints the record's digest so)."""
    program = shutil.which("xxhsum")
    if program is None:
        raise SetupError("xxhsum not found (install the Debian package xxhash)")
    process = subprocess.run([program, "-H1"], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    words = process.stdout.decode("ascii", errors="replace").split()
    if process.returncode != 0 or not words or len(words[0]) != 16:
        raise SetupError("xxhsum -H1 failed (exit %d): %s"
                         % (process.returncode, process.stderr.decode(errors="replace").strip()))
    return words[0].upper()
