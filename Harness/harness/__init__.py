# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Host side of the real-firmware harness: disk images, QEMU + OVMF boots,
result lines, and the scenario descriptions."""
