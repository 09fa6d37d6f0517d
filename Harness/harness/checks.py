# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The check names and groups the application reports, read from its
Harness/App/CheckNames.h, so that a name is written in one place."""
import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "App", "CheckNames.h")
# "N" in a name: once for each test capsule the store and restore checks use.
CAPSULE_COUNT = 4

_NAME = re.compile(r'constexpr char (kCheck\w+)\[\] = "([a-zA-Z0-9N-]+)";')
_GROUP = re.compile(r"constexpr const char \*const k(\w+)Checks\[\] = \{([^}]*)\};", re.S)


def _expand(name):
    if "N" not in name:
        return (name,)
    return tuple(name.replace("N", str(index)) for index in range(CAPSULE_COUNT))


def read_groups(path=HEADER):
    """{group: names}; group is the array's name less k and Checks, in upper
    case ("kStartChecks" is "START")."""
    with open(path, encoding="utf-8") as header:
        text = header.read()
    names = dict(_NAME.findall(text))
    groups = {}
    for group, members in _GROUP.findall(text):
        expanded = ()
        for member in re.findall(r"kCheck\w+", members):
            if member not in names:
                raise ValueError("%s: group k%sChecks names %s, which is not defined" % (path, group, member))
            expanded += _expand(names[member])
        groups[group.upper()] = expanded
    return groups


GROUPS = read_groups()
