#!/usr/bin/python3
"""Checks the one list of the patch's payload (peers/samples/payload.txt) against the tree:

  - the installer names every listed file (installer/Constants.h);
  - peers/samples holds every file whose source is "sample", and no other payload;
  - every machine of the scenarios (examples/machine, tests/installer/scenarios/*) has each
    listed file beside its mepatch.exe.

Prints every mismatch and exits 1; exits 0 when they agree.
"""
import os
import sys

OWN = {"CMakeLists.txt", "README.md", "payload.txt", ".gitattributes"}


def payload(root):
    items = []
    with open(os.path.join(root, "peers", "samples", "payload.txt"), encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, dest, source = line.split()
                items.append((name, dest, source))
    return items


def machines(root):
    yield os.path.join(root, "examples", "machine", "machine")
    scenarios = os.path.join(root, "tests", "installer", "scenarios")
    for name in sorted(os.listdir(scenarios)):
        yield os.path.join(scenarios, name, "machine")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    items = payload(root)
    problems = []
    if not items:
        problems.append("peers/samples/payload.txt lists no file")
    with open(os.path.join(root, "installer", "Constants.h"), encoding="utf-8") as f:
        constants = f.read()
    samples = os.path.join(root, "peers", "samples")
    listed = {name for name, _, _ in items}
    for name, _, source in items:
        if f'"{name}"' not in constants:
            problems.append(f"installer/Constants.h does not name {name}")
        if source not in ("sample", "built"):
            problems.append(f"payload.txt: {name}: source {source!r} is neither sample nor built")
        if (source == "sample") != os.path.isfile(os.path.join(samples, name)):
            problems.append(f"peers/samples/{name}: " + ("missing" if source == "sample" else "a built file has a sample"))
    for extra in sorted(set(os.listdir(samples)) - listed - OWN):
        problems.append(f"peers/samples/{extra}: not in payload.txt")
    for machine in machines(root):
        homes = [base for base, _, files in os.walk(machine) if "mepatch.exe" in files]
        if not homes:
            problems.append(f"{os.path.relpath(machine, root)}: no mepatch.exe")
        for home in homes:
            present = {f.lower() for f in os.listdir(home)}
            for name in sorted(listed):
                if name.lower() not in present:
                    problems.append(f"{os.path.relpath(home, root)}: no {name}")
    for p in problems:
        print(p)
    if problems:
        print(f"check_payload: {len(problems)} mismatch(es) with peers/samples/payload.txt")
        return 1
    print(f"check_payload: {len(items)} payload files agree everywhere")
    return 0


if __name__ == "__main__":
    sys.exit(main())
