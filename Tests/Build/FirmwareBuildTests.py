#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks of the firmware build an engineer debugs with.

compile-commands: every object of an image has its entry in the build's
compile_commands.json, as the firmware compiles it (the x64 Windows target,
freestanding), and one entry run as written (syntax only) compiles.

debug-image: the project configured with CAPSULE_FIRMWARE_DEBUG=ON in a
scratch folder gives a driver image the image check accepts, objects in
COFF (no LTO bitcode), and a PDB beside the image that the image names by
file name alone.

usage: FirmwareBuildTests.py compile-commands --database JSON --objects DIR
       FirmwareBuildTests.py debug-image --cmake CMAKE --source DIR --work-dir DIR --generator G
                                         --c-compiler CC --cxx-compiler CXX --check CheckPeImage.py
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys

COFF_X64 = b"\x64\x86"
BITCODE = b"BC\xc0\xde"


def fail(message):
    print("FAIL: " + message)
    return 1


def compile_commands(arguments):
    with open(arguments.database, encoding="utf-8") as database:
        entries = {entry.get("output"): entry for entry in json.load(database)}
    objects = sorted(glob.glob(os.path.join(arguments.objects, "*.obj")))
    if not objects:
        return fail("no objects in %s" % arguments.objects)
    failures = []
    for obj in objects:
        entry = entries.get(obj)
        if entry is None:
            failures.append("%s has no entry" % os.path.basename(obj))
            continue
        command = entry["arguments"]
        if "-target" not in command or command[command.index("-target") + 1] != "x86_64-unknown-windows" or \
                "-ffreestanding" not in command or entry["file"] not in command:
            failures.append("%s: not the firmware command: %s" % (os.path.basename(obj), " ".join(command)))
    if failures:
        for failure in failures:
            print("FAIL: " + failure)
        return 1
    entry = entries[objects[0]]
    command = [word for word in entry["arguments"] if word not in ("-o", objects[0])] + ["-fsyntax-only"]
    result = subprocess.run(command, cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    if result.returncode != 0:
        return fail("the entry for %s does not compile as written:\n%s" % (entry["file"], result.stdout))
    print("%d firmware objects in the compilation database; %s compiles from its entry" %
          (len(objects), os.path.basename(entry["file"])))
    return 0


def debug_image(arguments):
    build = os.path.join(arguments.work_dir, "debug-image")
    shutil.rmtree(build, ignore_errors=True)
    steps = [[arguments.cmake, "-S", arguments.source, "-B", build, "-G", arguments.generator,
              "-DCMAKE_C_COMPILER=" + arguments.c_compiler, "-DCMAKE_CXX_COMPILER=" + arguments.cxx_compiler,
              "-DCAPSULE_TESTS=OFF", "-DCAPSULE_FIRMWARE_DEBUG=ON"],
             [arguments.cmake, "--build", build, "-j", "2", "--target", "CapsuleStorage"]]
    for step in steps:
        print("+ " + " ".join(step), flush=True)
        result = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            print(result.stdout[-4000:])
            return fail("%s exited with %d" % (" ".join(step[:2]), result.returncode))
    image, pdb = os.path.join(build, "CapsuleStorage.efi"), os.path.join(build, "CapsuleStorage.pdb")
    failures = []
    check = subprocess.run([sys.executable, arguments.check, "--image", image,
                            "--map", os.path.join(build, "CapsuleStorage.map"), "--entry", "ImageEntry",
                            "--subsystem", "efi_runtime_driver"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
    print(check.stdout, end="")
    if check.returncode != 0:
        failures.append("the image check refuses the debug image")
    if not os.path.isfile(pdb) or os.path.getsize(pdb) == 0:
        failures.append("no CapsuleStorage.pdb beside the image")
    with open(image, "rb") as source:
        data = source.read()
    if b"CapsuleStorage.pdb\0" not in data:
        failures.append("the image does not name CapsuleStorage.pdb")
    if build.encode() in data:
        failures.append("the image holds the build folder's path")
    for obj in glob.glob(os.path.join(build, "CapsuleStorage.objects", "*.obj")):
        with open(obj, "rb") as source:
            head = source.read(4)
        if head.startswith(BITCODE) or not head.startswith(COFF_X64):
            failures.append("%s is not an x64 COFF object (LTO bitcode?)" % os.path.basename(obj))
            break
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("debug image: %d bytes, PDB %d bytes" % (len(data), os.path.getsize(pdb)))
        shutil.rmtree(build, ignore_errors=True)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    database = commands.add_parser("compile-commands")
    for option in ("--database", "--objects"):
        database.add_argument(option, required=True)
    debug = commands.add_parser("debug-image")
    for option in ("--cmake", "--source", "--work-dir", "--generator", "--c-compiler", "--cxx-compiler", "--check"):
        debug.add_argument(option, required=True)
    arguments = parser.parse_args()
    return {"compile-commands": compile_commands, "debug-image": debug_image}[arguments.command](arguments)


if __name__ == "__main__":
    sys.exit(main())
