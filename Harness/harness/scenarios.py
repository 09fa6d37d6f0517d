# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The real-firmware scenarios, all of them: importing this module registers
every scenario (scenario.REGISTRY). Each is a function of a Context: it makes
the disks (partition GUIDs, files already on the partition), boots, and
checks the result lines and, with mtools, the partitions afterwards. The
application's side of each is a function in Harness/App/Scenarios.cpp.

To add one: write a function with @scenario(name, summary) in the module of
its kind (or a new one imported below), and, when the application must do
something new, a row in mHarnessScenarios. Shared checks live in common;
no scenario module imports this one."""
from . import basic  # noqa: F401  (the driver's start, the cycle, the partition choice, names, free space, runtime)
from . import staged  # noqa: F401  (registers "os-staged", staged by capsule-tool)
from . import linuxguest  # noqa: F401  (registers "linux-staged", capsule-tool in a Linux guest)
from . import traced  # noqa: F401  (registers "traced", the driver built with trace lines)
from . import lifecycle  # noqa: F401  (registers exit-boot-services-only, loaded-twice, repeated-load)
from . import flash_scenarios  # noqa: F401  (registers the scenarios with the driver started by the firmware)
from . import secureboot  # noqa: F401  (registers "secure-boot...", OVMF's Secure Boot build with test keys)
from . import secureboot_guide  # noqa: F401  (registers "secure-boot-own-keys", the guide's procedure as written)
from . import faults  # noqa: F401  (registers "fault-...", faults injected under the driver)
from . import powercut  # noqa: F401  (registers "power-cut-...", QEMU killed at marked moments)
from . import toolcut  # noqa: F401  (registers "tool-power-cut-sweep", capsule-tool cut at its persistence points)
from . import benchmark  # noqa: F401  (registers "benchmark", times printed, not judged)
from . import save_sequence  # noqa: F401  (registers "second-save-...", "failed-restore-then-save", "lspc-...")
from . import outcome  # noqa: F401  (registers "linux-outcome", the driver's outcome read from Linux)
