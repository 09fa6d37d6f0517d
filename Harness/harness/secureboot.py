# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The driver under Secure Boot: OVMF's Secure Boot build with test keys
made for the run. The host makes a PK, a KEK, a db key and one more key that
db never holds (openssl), turns them into the authenticated variables the
firmware takes in setup mode (efitools: cert-to-efi-sig-list,
sign-efi-sig-list; db signed by the KEK, KEK and PK by the PK), and signs the
harness application and the driver with the db key through the build's own
signing step (cmake/SignImageStep.cmake: sbsign, then sbverify). Boot 1 runs
in setup mode and enrols the keys (Harness/App/KeyEnrolment.cpp); every
later boot verifies each image the firmware loads. Keys and signed copies
live in the scenario's work folder, inside the build folder, and are made
anew for every run. The application's side is
Harness/App/SecureBootScenarios.cpp."""
import os
import shutil
import subprocess

from . import disks, firmware, flash, qemu
from .flash_scenarios import FOUND_CHECKS, check_found_restore, expect_not_loaded_by_application
from .scenario import APP, DRIVER, STORE_CHECKS, scenario
from .common import FIRST_SLOT, GUID_A

SECURE_CODE = firmware.FIRMWARES["ovmf-secboot"].code[0]
# Its plain variable store starts in setup mode, with no keys.
SECURE_VARIABLES = firmware.FIRMWARES["ovmf-secboot"].variables
SIGN_STEP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "SignImageStep.cmake")
# The owner of every signature list the harness enrols.
KEY_OWNER = "8A4D5C3E-2B1F-4E6A-9C7D-0F1E2D3C4B5A"
# (variable, the key whose signature its .auth carries), in the order of enrolment
KEY_VARIABLES = (("db", "KEK"), ("KEK", "PK"), ("PK", "PK"))
ENROL_CHECKS = ("setup-mode-before", "enrol-db", "enrol-kek", "enrol-pk", "setup-mode-after")
# Driver copies the firmware must refuse: one with no signature, one signed by a key db does not hold.
REFUSED_COPIES = (("Unsigned.efi", None), ("WrongKey.efi", "other"))
DRIVER_FFS = "CapsuleStorageFfs"


def run_tool(args):
    process = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if process.returncode != 0:
        raise disks.ToolError("%s failed (exit %d): %s" % (" ".join(args), process.returncode,
                                                          process.stdout.decode(errors="replace").strip()))
    return process.stdout.decode(errors="replace")


def need_tools():
    for tool, package in (("openssl", "openssl"), ("cert-to-efi-sig-list", "efitools"),
                          ("sign-efi-sig-list", "efitools"), ("sbsign", "sbsigntool"), ("sbverify", "sbsigntool"),
                          ("cmake", "cmake")):
        if shutil.which(tool) is None:
            raise qemu.SetupError("%s not found (install the Debian package %s)" % (tool, package))
    for path in (SECURE_CODE, SECURE_VARIABLES):
        if not os.path.exists(path):
            raise qemu.SetupError("%s not found (install the Debian package ovmf)" % path)


class TestKeys:
    """PK, KEK, db and other (never enrolled): NAME.key and NAME.crt in
    directory, and db.auth, KEK.auth, PK.auth for the enrolment."""

    def __init__(self, directory):
        self.directory = directory
        os.makedirs(directory)
        for name in ("PK", "KEK", "db", "other"):
            run_tool(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
                      "-subj", "/CN=CapsuleStorage harness test %s/" % name, "-keyout", self.key(name),
                      "-out", self.cert(name)])
        for name, signer in KEY_VARIABLES:
            signature_list = self.path(name + ".esl")
            run_tool(["cert-to-efi-sig-list", "-g", KEY_OWNER, self.cert(name), signature_list])
            run_tool(["sign-efi-sig-list", "-k", self.key(signer), "-c", self.cert(signer), name, signature_list,
                      self.auth(name)])

    def path(self, name):
        return os.path.join(self.directory, name)

    def key(self, name):
        return self.path(name + ".key")

    def cert(self, name):
        return self.path(name + ".crt")

    def auth(self, name):
        return self.path(name + ".auth")

    def sign(self, image, name, output):
        """image signed with key name into output, by the build's signing step."""
        run_tool(["cmake", "-DSBSIGN=" + shutil.which("sbsign"), "-DSBVERIFY=" + shutil.which("sbverify"),
                  "-DKEY=" + self.key(name), "-DCERT=" + self.cert(name), "-DIMAGE=" + image, "-DOUTPUT=" + output,
                  "-P", SIGN_STEP])
        return output

    def verifies(self, image, name):
        return subprocess.run(["sbverify", "--cert", self.cert(name), image], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0


def secure_setup(context, config, copies=(), code=SECURE_CODE):
    """Keys, signed copies and the disk; the machine becomes OVMF's Secure
    Boot build (SMM, secure flash; code, when given, is such a build) on a
    store in setup mode. copies: (file name, key name or None for none) of
    further driver copies on the disk, in \\EFI\\BOOT\\."""
    need_tools()
    keys = TestKeys(os.path.join(context.work_dir, "keys"))
    signed = os.path.join(context.work_dir, "signed")
    os.makedirs(signed)
    app = keys.sign(context.files[APP], "db", os.path.join(signed, "BOOTX64.EFI"))
    driver = keys.sign(context.files[DRIVER], "db", os.path.join(signed, "CapsuleStorage.efi"))
    disk = context.disk("disk0", GUID_A, config=config)
    disk.copy_in(app, "/EFI/BOOT/BOOTX64.EFI")
    disk.copy_in(driver, "/EFI/BOOT/CapsuleStorage.efi")
    disk.mkdir("/HARNESS/KEYS")
    for name, _ in KEY_VARIABLES:
        disk.copy_in(keys.auth(name), "/HARNESS/KEYS/%s.auth" % name)
    context.expect(keys.verifies(app, "db") and keys.verifies(driver, "db"),
                   "sbverify: the application and the driver on the disk are signed with the db key")
    for name, key in copies:
        copy = context.files[DRIVER] if key is None else keys.sign(context.files[DRIVER], key,
                                                                   os.path.join(signed, name))
        disk.copy_in(copy, "/EFI/BOOT/" + name)
        context.expect(not keys.verifies(copy, "db"), "sbverify: %s is not signed with the db key" % name)
        if key is not None:
            context.expect(keys.verifies(copy, key), "sbverify: %s carries a valid signature of the %s key"
                           % (name, key))

    context.machine.become("ovmf-secboot", code)
    context.reporter.note("firmware: %s, SMM, secure flash; variables from %s (setup mode)"
                          % (code, SECURE_VARIABLES))
    return disk


ENROLMENT_BOOT = ("scenario-file",) + ENROL_CHECKS + ("protocol-absent", "write-driver-options")


@scenario("secure-boot", "Secure Boot with test keys: the signed driver from Driver0000 runs the cycle across a reset")
def secure_boot(context):
    disk = secure_setup(context, {"scenario": "secure-boot", "driver": "running"})
    run = context.boot([(disk, FIRST_SLOT)], boots=3)
    context.expect_checks(run.boots[0], ENROLMENT_BOOT, end="reset")
    context.expect_checks(run.boots[1], ("secure-boot-enforced",) + FOUND_CHECKS + STORE_CHECKS, end="reset")
    check_found_restore(context, run.boots[2], ("secure-boot-enforced",))
    for boot in run.boots:
        expect_not_loaded_by_application(context, boot)
    context.expect(context.capsule_files(disk) == [], "disk0: no capsule file is left on the partition")


@scenario("secure-boot-refused", "Secure Boot: unsigned and wrong-key copies are refused, LoadImage fails, the signed "
          "one then starts")
def secure_boot_refused(context):
    disk = secure_setup(context, {"scenario": "secure-boot-refused", "driver": "running"}, REFUSED_COPIES)
    run = context.boot([(disk, FIRST_SLOT)], boots=2)
    context.expect_checks(run.boots[0], ENROLMENT_BOOT, end="reset")
    context.expect_checks(run.boots[1], ("secure-boot-enforced", "protocol-absent", "load-unsigned", "load-wrong-key",
                                         "protocol-still-absent", "load-signed", "start-signed", "locate-protocol",
                                         "revision", "is-available"))
    # The boot manager says nothing of the options it refused: the console
    # from the reset to the application names neither option nor copy.
    texts = [text for _, text in run.lines]
    reset = next(index for index, text in enumerate(texts) if "HARNESS-END 1" in text)
    started = next(index for index, text in enumerate(texts) if "HARNESS-BOOT 2" in text)
    words = ("Driver0000", "Driver0001", "Unsigned.efi", "WrongKey.efi")
    context.expect(not any(word in text for text in texts[reset + 1:started] for word in words),
                   "boot 2: the firmware printed nothing about the refused options before the application")


@scenario("secure-boot-flash", "Secure Boot: the unsigned driver in the DXE volume is dispatched; from the disk it is "
          "refused", files=(APP, DRIVER, DRIVER_FFS))
def secure_boot_flash(context):
    # The Secure Boot build with the driver's firmware file, made for this run.
    code = os.path.join(context.work_dir, "OVMF_CODE_4M.secboot.CapsuleStorage.fd")
    flash.make_image(SECURE_CODE, context.files[DRIVER_FFS], code, report=context.reporter.note)
    disk = secure_setup(context, {"scenario": "secure-boot-flash", "driver": "running"}, REFUSED_COPIES[:1], code)
    run = context.boot([(disk, FIRST_SLOT)], boots=2)
    context.expect_checks(run.boots[0], ("scenario-file",) + ENROL_CHECKS, end="reset")
    context.expect_checks(run.boots[1], ("secure-boot-enforced",) + FOUND_CHECKS + ("load-unsigned",))
