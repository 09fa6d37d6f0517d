# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The guide's own Secure Boot procedure, "Your own keys in a test machine"
in docs/Integration.md, run as it is written: every ```sh block of that
section, in order, joined into one bash script (-e -u -o pipefail), run in
the scenario's work folder beside a build/ folder that holds the two images
the guide names. The script is taken from the guide at each run, so the
guide and this test cannot drift apart. The one thing added is a bound on
each QEMU run: a shell function named qemu-system-x86_64, defined before the
script, that runs QEMU under timeout(1), so that a step that leaves the
machine waiting (the shell refused, nothing to boot) fails the script instead
of hanging it. Then the outcomes the guide promises: the shell wrote both
options and the three keys and SetupMode read 00; under Secure Boot the
application found the signed driver started and the unsigned one absent,
its own LoadImage of the unsigned copy refused, the store in boot 1 and the
restore in boot 2; no capsule file left. The application's side is
SecureBootOwnKeysScenario in Harness/App/SecureBootScenarios.cpp."""
import os
import re
import shlex
import shutil
import subprocess

from . import console, disks, qemu
from .flash_scenarios import FOUND_CHECKS, check_found_restore
from .scenario import APP, DRIVER, STORE_CHECKS, ScenarioFailure, scenario
from .secureboot import SECURE_CODE, SECURE_VARIABLES, need_tools

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "Integration.md")
SECTION = "### Your own keys in a test machine"
# The guide's folder, and the logs and disk it leaves there.
FOLDER = "sb-test"
# Seconds for each of the guide's two QEMU runs (each takes about 10 s on TCG).
QEMU_SECONDS = 120
# What the shell prints for each step of startup.nsh (enrol.log); dmpstore -l
# prints the variable's line before it tries the write.
ENROL_LINES = ("bcfg: Add Driver0000 as 0", "bcfg: Add Driver0001 as 1",
               "Variable NV+RT+BS+AT 'D719B2CB-3D3A-4596-A3BC-DAD00E67656F:db'",
               "Variable NV+RT+BS+AT '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:KEK'",
               "Variable NV+RT+BS+AT '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:PK'")
# What dmpstore -l prints after that line when the firmware refused the write.
FAILED_WRITE = "dmpstore: Failed to set variable"


def guide_script(path=GUIDE):
    """The sh blocks of the section, in order, as one script."""
    with open(path, encoding="utf-8") as stream:
        text = stream.read()
    start = text.find("\n" + SECTION + "\n")
    if start < 0:
        raise ScenarioFailure("%s has no section %r" % (path, SECTION))
    body = text[start + len(SECTION) + 2:]
    following = re.search(r"^#{1,3} ", body, re.M)
    if following is not None:
        body = body[:following.start()]
    blocks = re.findall(r"^```sh\n(.*?)^```\n", body, re.M | re.S)
    if not blocks:
        raise ScenarioFailure("section %r of %s has no sh block" % (SECTION, path))
    return "".join(blocks), len(blocks)


def build_folder(context):
    """work/build/ with the two images at the places the guide names."""
    build = os.path.join(context.work_dir, "build")
    os.makedirs(os.path.join(build, "Harness"))
    os.symlink(os.path.abspath(context.files[DRIVER]), os.path.join(build, "CapsuleStorage.efi"))
    os.symlink(os.path.abspath(context.files[APP]), os.path.join(build, "Harness", "HarnessApp.efi"))


def cleaned(path):
    """The lines of a console log, cleaned of terminal codes."""
    if not os.path.exists(path):
        raise ScenarioFailure("the guide's commands left no %s" % path)
    with open(path, "rb") as stream:
        return [console.clean(line) for line in stream.read().decode("latin-1").split("\n")]


def setup_mode_read(lines):
    """The byte the shell's "dmpstore SetupMode" printed, or None."""
    for index, text in enumerate(lines):
        if ":SetupMode' DataSize = 0x01" in text and index + 1 < len(lines):
            words = lines[index + 1].split()
            return words[1] if len(words) > 1 and words[0] == "00000000:" else None
    return None


def partition_guid(image):
    """The GUID sgdisk gave partition 1 of image."""
    output = disks.run_tool(["sgdisk", "-i", "1", image])
    found = re.search(r"Partition unique GUID: ([0-9A-Fa-f-]{36})", output)
    if found is None:
        raise ScenarioFailure("sgdisk -i 1 %s names no partition GUID" % image)
    return found.group(1).upper()


@scenario("secure-boot-own-keys", "Secure Boot: the guide's procedure as written: own PK, KEK and db enrolled from "
          "the shell, the signed driver runs the cycle, the unsigned copy is refused")
def secure_boot_own_keys(context):
    need_tools()
    for tool, package in (("sgdisk", "gdisk"), ("mformat", "mtools"), ("python3", "python3")):
        if shutil.which(tool) is None:
            raise qemu.SetupError("%s not found (install the Debian package %s)" % (tool, package))
    script, count = guide_script()
    build_folder(context)
    context.reporter.note("the guide's %d sh blocks of %r, run in %s" % (count, SECTION, context.work_dir))
    context.reporter.note("firmware: %s with a copy of %s, as the guide says" % (SECURE_CODE, SECURE_VARIABLES))
    bound = 'qemu-system-x86_64() { timeout --kill-after=5 %d %s "$@"; }\n' % (
        QEMU_SECONDS, shlex.quote(shutil.which("qemu-system-x86_64")))
    output_path = os.path.join(context.work_dir, "guide-output.log")
    try:
        with open(output_path, "wb") as output:
            process = subprocess.run(["bash", "-e", "-u", "-o", "pipefail", "-c", bound + script],
                                     cwd=context.work_dir, stdin=subprocess.DEVNULL, stdout=output,
                                     stderr=subprocess.STDOUT, timeout=2 * QEMU_SECONDS + 120)
    except subprocess.TimeoutExpired:
        raise ScenarioFailure("the guide's commands did not end within %d s (output: %s)"
                              % (2 * QEMU_SECONDS + 120, output_path))
    folder = os.path.join(context.work_dir, FOLDER)
    # The enrolment's log first, when the guide got that far: it names the
    # key the firmware refused, which the run after it can only show as a hang.
    if process.returncode == 0 or os.path.exists(os.path.join(folder, "enrol.log")):
        enrol = cleaned(os.path.join(folder, "enrol.log"))
        for expected in ENROL_LINES:
            context.expect(any(expected in text for text in enrol), "enrol.log: the shell printed %r" % expected)
        refused = [text for text in enrol if FAILED_WRITE in text]
        context.expect(not refused, "enrol.log: no %r line (saw %s)" % (FAILED_WRITE, refused or "none"))
        context.expect(setup_mode_read(enrol) == "00", "enrol.log: SetupMode reads 00 after the PK")

    if process.returncode != 0:
        tail = [text for text in cleaned(output_path) if text.strip()][-25:]
        raise ScenarioFailure("the guide's commands stopped with exit status %d (whole output: %s); last lines:\n    %s"
                              % (process.returncode, output_path, "\n    ".join(tail)))
    context.reporter.note("the guide's commands all succeeded (exit status 0; output: %s)" % output_path)

    lines = [(0.0, text) for text in cleaned(os.path.join(folder, "check.log"))]
    for _, text in lines:
        own = console.harness_text(text)
        if own is not None:
            context.reporter.line(0.0, own)
    boots = console.parse(lines, 0.0)
    failed = [(boot.number, result) for boot in boots for result in boot.results if not result.passed]
    if failed:
        number, result = failed[0]
        raise ScenarioFailure("check.log: boot %d: check %s failed: %s" % (number, result.check, result.details))
    context.expect(len(boots) == 2, "check.log: the application ran in two boots (saw %d)" % len(boots))
    context.expect_checks(boots[0], FOUND_CHECKS + ("secure-boot-enforced", "load-unsigned") + STORE_CHECKS,
                          end="reset")
    disk = disks.Disk(os.path.join(folder, "disk.img"))
    check_found_restore(context, boots[1], ("secure-boot-enforced",), partition_guid(disk.path))
    context.expect(boots[0].result("load-unsigned").details.startswith("EFI_ACCESS_DENIED"),
                   "boot 1: LoadImage of the unsigned copy answered EFI_ACCESS_DENIED")
    context.expect(context.capsule_files(disk) == [],
                   "disk.img: no capsule file is left on the partition")
