#!/usr/bin/env python3
"""The macOS bundle's property lists as macOS reads them: the Info.plist that CMake makes from
runner/mac/Info.plist.in, and the entitlements the code is signed with.
    check_plists.py INFO_PLIST ENTITLEMENTS EXPECTED_VERSION"""
import plistlib
import sys


def main() -> int:
    info_path, entitlements_path, version = sys.argv[1:4]
    problems = []
    with open(info_path, "rb") as f:
        info = plistlib.load(f)
    with open(info_path, encoding="utf-8") as f:
        if "${" in f.read():
            problems.append("Info.plist still holds a ${...} that CMake did not fill in")
    expected = {
        "CFBundleExecutable": "Deskhand",
        "CFBundleIdentifier": "app.talvo.deskhand",
        "CFBundleName": "Deskhand",
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
        "NSPrincipalClass": "NSApplication",
        "NSHighResolutionCapable": True,
    }
    for key, value in expected.items():
        if info.get(key) != value:
            problems.append(f"Info.plist {key} is {info.get(key)!r}, not {value!r}")
    # Without this text macOS refuses the Apple events that read Chrome's tabs.
    if not str(info.get("NSAppleEventsUsageDescription", "")).strip():
        problems.append("Info.plist has no NSAppleEventsUsageDescription")
    if not str(info.get("LSMinimumSystemVersion", "")).strip():
        problems.append("Info.plist has no LSMinimumSystemVersion")

    with open(entitlements_path, "rb") as f:
        entitlements = plistlib.load(f)
    if entitlements.get("com.apple.security.automation.apple-events") is not True:
        problems.append("the entitlements do not allow Apple events under the hardened runtime")
    for key, value in entitlements.items():
        if not key.startswith("com.apple.security."):
            problems.append(f"unexpected entitlement {key}")
        if key.startswith("com.apple.security.get-task-allow") and value:
            problems.append("get-task-allow is set: notarisation refuses it")

    for problem in problems:
        print(f"check_plists: {problem}", file=sys.stderr)
    if not problems:
        print(f"check_plists: {len(info)} Info.plist keys and "
              f"{len(entitlements)} entitlement(s) read")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
