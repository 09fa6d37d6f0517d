#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Configures the project in two fresh build folders of different names and
lengths, builds only the driver image and its firmware file in each, and
compares them byte for byte: the same sources and settings must give the
same image wherever they are built (no time stamp, no build path inside).

usage: TwoFolderBuild.py --cmake CMAKE --source DIR --work-dir DIR --generator G --c-compiler CC --cxx-compiler CXX
"""
import argparse
import os
import shutil
import subprocess
import sys

OUTPUTS = ("CapsuleStorage.efi", "CapsuleStorage.ffs")


def build(arguments, folder):
    shutil.rmtree(folder, ignore_errors=True)
    steps = [[arguments.cmake, "-S", arguments.source, "-B", folder, "-G", arguments.generator,
              "-DCMAKE_C_COMPILER=" + arguments.c_compiler, "-DCMAKE_CXX_COMPILER=" + arguments.cxx_compiler,
              "-DCAPSULE_TESTS=OFF"],
             [arguments.cmake, "--build", folder, "-j", "2", "--target", "CapsuleStorage", "CapsuleStorageFfs"]]
    for step in steps:
        print("+ " + " ".join(step), flush=True)
        result = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            print(result.stdout[-4000:])
            return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--cmake", "--source", "--work-dir", "--generator", "--c-compiler", "--cxx-compiler"):
        parser.add_argument(option, required=True)
    arguments = parser.parse_args()
    folders = [os.path.join(arguments.work_dir, "first"), os.path.join(arguments.work_dir, "second-build-folder")]
    for folder in folders:
        if not build(arguments, folder):
            print("FAIL: the build in %s failed" % folder)
            return 1
    failures = []
    for output in OUTPUTS:
        first, second = (open(os.path.join(folder, output), "rb").read() for folder in folders)
        if first != second:
            at = next((index for index, pair in enumerate(zip(first, second)) if pair[0] != pair[1]),
                      min(len(first), len(second)))
            failures.append("%s differs between the folders (%d and %d bytes, first difference at offset %d)" %
                            (output, len(first), len(second), at))
        else:
            print("%s: %d bytes, the same in both folders" % (output, len(first)))
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
