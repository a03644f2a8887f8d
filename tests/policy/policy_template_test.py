#!/usr/bin/env python3
"""The Group Policy template: both files are XML, every string and presentation the ADMX refers to
is in the English ADML, and the values it writes are exactly the settings the code reads, under
the code's policy key, with values the code accepts.
Usage: policy_template_test.py <repository root>
"""
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
# The values each setting accepts, as shared/MachineSettings.cpp reads them.
NUMBERS = {"AcceptLegacyCards": {0, 1}, "EventLogLevel": {0, 1}}
TEXTS = {"SerialPort", "NfcReaders"}


def code_settings(root):
    header = (root / "shared" / "MachineSettings.h").read_text(encoding="utf-8")
    constants = dict(re.findall(r'inline constexpr char (k\w+)\[\] = "([^"]*)";', header))
    names = re.search(r"kNames\[\] = \{([^}]*)\}", header).group(1)
    settings = {constants[name.strip()] for name in names.split(",")}
    policy_key = constants["kPolicyKeyPath"].replace("\\\\", "\\")
    return settings, policy_key


def main():
    root = Path(sys.argv[1])
    failures = []
    admx_path = root / "policy" / "VelmoraNfcLogon.admx"
    adml_path = root / "policy" / "en-US" / "VelmoraNfcLogon.adml"
    try:
        admx = ElementTree.parse(admx_path).getroot()
        adml = ElementTree.parse(adml_path).getroot()
    except ElementTree.ParseError as error:
        print("FAIL: not XML: %s" % error)
        return 1

    strings = {s.get("id") for s in adml.iterfind(".//p:stringTable/p:string", NS)}
    presentations = {p.get("id"): p for p in adml.iterfind(".//p:presentationTable/p:presentation", NS)}
    admx_text = admx_path.read_text(encoding="utf-8")
    for ref in re.findall(r"\$\(string\.(\w+)\)", admx_text):
        if ref not in strings:
            failures.append("string %s is not in the ADML" % ref)

    settings, policy_key = code_settings(root)
    written = {}
    for policy in admx.iterfind(".//p:policies/p:policy", NS):
        name = policy.get("name")
        if policy.get("class") != "Machine":
            failures.append("%s is not a machine policy" % name)
        if policy.get("key").lower() != policy_key.lower():
            failures.append("%s writes under %s, not under %s" % (name, policy.get("key"), policy_key))
        if policy.get("valueName"):
            values = {int(d.get("value")) for d in policy.iterfind("./p:enabledValue/p:decimal", NS)}
            values |= {int(d.get("value")) for d in policy.iterfind("./p:disabledValue/p:decimal", NS)}
            written[policy.get("valueName")] = ("number", values)
        presentation = re.fullmatch(r"\$\(presentation\.(\w+)\)", policy.get("presentation") or "")
        refs = set()
        if presentation:
            shown = presentations.get(presentation.group(1))
            if shown is None:
                failures.append("presentation %s is not in the ADML" % presentation.group(1))
            else:
                refs = {element.get("refId") for element in shown}
        for element in policy.iterfind("./p:elements/*", NS):
            kind = element.tag.split("}")[1]
            if element.get("id") not in refs:
                failures.append("%s's element %s has no control in the ADML" % (name, element.get("id")))
            if kind == "enum":
                values = {int(d.get("value")) for d in element.iterfind(".//p:value/p:decimal", NS)}
                written[element.get("valueName")] = ("number", values)
            elif kind == "text":
                written[element.get("valueName")] = ("text", None)
            else:
                failures.append("%s has an element of kind %s the code does not read" % (name, kind))

    if set(written) != settings:
        failures.append("the template writes %s, the code reads %s" % (sorted(written), sorted(settings)))
    for value_name, (kind, values) in written.items():
        if value_name in NUMBERS and (kind != "number" or values != NUMBERS[value_name]):
            failures.append("%s: the template writes %s %s, the code takes DWORDs %s" %
                            (value_name, kind, sorted(values or []), sorted(NUMBERS[value_name])))
        if value_name in TEXTS and kind != "text":
            failures.append("%s: the template writes a %s, the code takes text" % (value_name, kind))
    serial = admx.find(".//p:text[@valueName='SerialPort']", NS)
    if serial is not None and int(serial.get("maxLength", "0")) < len("COM256"):
        failures.append("SerialPort's text box cannot hold COM256")

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("the template is XML and sets exactly %s under %s" % (", ".join(sorted(settings)), policy_key))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
