#!/usr/bin/env python3
"""Adds to a package built by wixl what wixl cannot express, through msitools' table export and
import: the service's recovery actions and failure-actions flag (MsiServiceConfigFailureActions,
MsiServiceConfig and the MsiConfigureServices action), the vital flag of the service row, and the
removal of the machine's own settings (card key included) on uninstall.
Usage: amend-msi.py <package.msi> <work folder>"""
import pathlib
import subprocess
import sys

SERVICE = "velmora_credential_service"
COMPONENT = "ServiceProgram"
# Windows Installer's flag in ServiceInstall.ErrorControl: a service that cannot be installed
# fails the installation.
VITAL = 0x8000
# Restart after 5 s, 10 s, 30 s; a day without failure resets the count (as -register sets them).
RESET_SECONDS = 86400
DELAYS_MS = [5000, 10000, 30000]
SC_ACTION_RESTART = 1
SERVICE_CONFIG_FAILURE_ACTIONS_FLAG = 4
# Applied on install and on repair.
EVENTS = 1 | 4


def export(package, table, folder):
    text = subprocess.run(["msiinfo", "export", str(package), table], check=True, capture_output=True).stdout
    return text.decode().replace("\r\n", "\n").split("\n")


def write(folder, table, lines):
    (folder / (table + ".idt")).write_text("\r\n".join(lines).rstrip("\r\n") + "\r\n")


def main():
    package, folder = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)

    lines = export(package, "ServiceInstall", folder)
    header = lines[0].split("\t")
    column = header.index("ErrorControl")
    rows = []
    for line in lines[3:]:
        if not line:
            continue
        fields = line.split("\t")
        if fields[header.index("Name")] == SERVICE:
            fields[column] = str(int(fields[column]) | VITAL)
        rows.append("\t".join(fields))
    write(folder, "ServiceInstall", lines[:3] + rows)

    # "-" with no value deletes the key with its values when the component is removed: the card
    # key and the local settings go with the product. Group Policy's key is not ours to remove.
    lines = export(package, "Registry", folder)
    lines = [line for line in lines if line]
    lines.append("\t".join(["RemoveLocalSettings", "2", "SOFTWARE\\Velmora\\CredentialProvider", "-", "", COMPONENT]))
    write(folder, "Registry", lines)

    write(folder, "MsiServiceConfigFailureActions", [
        "MsiServiceConfigFailureActions\tName\tEvent\tResetPeriod\tRebootMessage\tCommand\tActions\tDelayActions\tComponent_",
        "s72\ts255\ti2\tI4\tL255\tL255\tS255\tS255\ts72",
        "MsiServiceConfigFailureActions\tMsiServiceConfigFailureActions",
        "\t".join(["ServiceRecovery", SERVICE, str(EVENTS), str(RESET_SECONDS), "", "",
                   "[~]".join([str(SC_ACTION_RESTART)] * len(DELAYS_MS)),
                   "[~]".join(str(delay) for delay in DELAYS_MS), COMPONENT]),
    ])
    write(folder, "MsiServiceConfig", [
        "MsiServiceConfig\tName\tEvent\tConfigType\tArgument\tComponent_",
        "s72\ts255\ti2\ti4\tS255\ts72",
        "MsiServiceConfig\tMsiServiceConfig",
        "\t".join(["ServiceRecoveryOnError", SERVICE, str(EVENTS), str(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG), "1",
                   COMPONENT]),
    ])

    lines = export(package, "InstallExecuteSequence", folder)
    rows = []
    for line in lines[3:]:
        if not line:
            continue
        fields = line.split("\t")
        # The old product's removal during an upgrade keeps its registry values (the new product
        # writes the same entries next), so that an upgrade keeps the card key and the settings.
        if fields[0] == "RemoveRegistryValues":
            fields[1] = "NOT UPGRADINGPRODUCTCODE"
        rows.append("\t".join(fields))
    # Between InstallServices (5800) and StartServices (5900), as Windows Installer orders it.
    rows.append("MsiConfigureServices\tVersionNT>=600\t5850")
    write(folder, "InstallExecuteSequence", lines[:3] + rows)

    for table in ["ServiceInstall", "Registry", "MsiServiceConfigFailureActions", "MsiServiceConfig",
                  "InstallExecuteSequence"]:
        subprocess.run(["msibuild", str(package), "-i", str(folder / (table + ".idt"))], check=True)


main()
