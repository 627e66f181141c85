#!/usr/bin/env python3
"""Every event korvun-cli --json writes, over runs on copies of the demo application, against
docs/json-events.schema.json; standard output holds nothing else, and the human lines go to
standard error.

Usage: json_events_test.py KORVUN_CLI SOURCE_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

CLI, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
DEMO = os.path.join(SOURCE, "examples", "demo")
RESOURCES = os.path.join(DEMO, "Resources")
with open(os.path.join(SOURCE, "docs", "json-events.schema.json"), encoding="utf-8") as f:
    SCHEMA = json.load(f)

TYPES = {"object": dict, "array": list, "string": str, "boolean": bool}


def violations(value, schema, where="$"):
    """What keeps value from meeting schema, for the keywords the schema file uses."""
    found = []
    kind = schema.get("type")
    if kind == "integer":
        if not isinstance(value, int) or isinstance(value, bool):
            return [f"{where}: not an integer"]
    elif kind and not isinstance(value, TYPES[kind]):
        return [f"{where}: not of type {kind}"]
    if "const" in schema and value != schema["const"]:
        found.append(f"{where}: {value!r} is not {schema['const']!r}")
    if "enum" in schema and value not in schema["enum"]:
        found.append(f"{where}: {value!r} is not one of {schema['enum']}")
    if "minimum" in schema and value < schema["minimum"]:
        found.append(f"{where}: {value} is below {schema['minimum']}")
    if "maximum" in schema and value > schema["maximum"]:
        found.append(f"{where}: {value} is above {schema['maximum']}")
    if isinstance(value, dict):
        for name in schema.get("required", []):
            if name not in value:
                found.append(f"{where}: lacks {name}")
        properties = schema.get("properties", {})
        for name, member in value.items():
            if name in properties:
                found += violations(member, properties[name], f"{where}.{name}")
            elif schema.get("additionalProperties") is False:
                found.append(f"{where}: unexpected member {name}")
    if isinstance(value, list) and "items" in schema:
        for i, item in enumerate(value):
            found += violations(item, schema["items"], f"{where}[{i}]")
    if "oneOf" in schema:
        matching = [s for s in schema["oneOf"] if not violations(value, s, where)]
        if len(matching) != 1:
            found.append(f"{where}: matches {len(matching)} of the event forms, not one")
    return found


failures = []
seen = set()


def run(*args, expect):
    result = subprocess.run([CLI, *args, "--json"], capture_output=True, text=True, env=env)
    label = " ".join(args)
    if result.returncode != expect:
        failures.append(f"{label}: exit {result.returncode}, not {expect}\n{result.stderr}")
    lines = result.stdout.splitlines()
    events = []
    for number, line in enumerate(lines, 1):
        try:
            event = json.loads(line)
        except json.JSONDecodeError as error:
            failures.append(f"{label}: line {number} is not JSON ({error}): {line!r}")
            continue
        for problem in violations(event, SCHEMA):
            failures.append(f"{label}: line {number}: {problem}: {line}")
        events.append(event)
        seen.add((event.get("event"), event.get("code")))
    if not events or events[-1].get("event") != "end":
        failures.append(f"{label}: the last event is not the end: {lines[-1:]}")
    elif events[-1]["exitStatus"] != result.returncode:
        failures.append(f"{label}: the end says exit {events[-1]['exitStatus']}")
    return events, result.stderr


env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
work = tempfile.mkdtemp(prefix="korvun-json-")
try:
    def demo_copy(name):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        shutil.copytree(os.path.join(DEMO, "Demo.app"), os.path.join(folder, "Demo.app"),
                        symlinks=True)
        return os.path.join(folder, "Demo.app")

    # The whole chain, kept so that rollback has something to undo.
    app = demo_copy("chain")
    for command in ("identify", "examine", "status"):
        run(command, "--resources", RESOURCES, app, expect=0)
    events, stderr = run("apply", "--resources", RESOURCES, "--keep-backup", app, expect=0)
    if "has been successfully patched" not in stderr:
        failures.append("apply: the human status line is not on standard error")
    patches = [e["patch"] for e in events if e["code"] == "patch-started"]
    if patches != [1, 2, 3]:
        failures.append(f"apply: patches {patches}, not the chain 1, 2, 3")
    end = events[-1]
    if (end["code"], end["skipped"], end["finalName"]) != ("success", 0, app):
        failures.append(f"apply: the end is {end}")
    run("status", "--resources", RESOURCES, app, expect=0)
    run("rollback", app, expect=0)

    # A file that differs: declined without a flag, skipped alone with --continue, though the
    # same shared delta patches other files.
    app = demo_copy("altered")
    with open(os.path.join(app, "Contents", "Resources", "Welcome.txt"), "a") as f:
        f.write("changed\n")
    run("examine", "--resources", RESOURCES, app, expect=1)
    run("apply", "--resources", RESOURCES, app, expect=2)
    events, _ = run("apply", "--resources", RESOURCES, "--continue", app, expect=1)
    if events[-1]["skipped"] != 1:
        failures.append(f"apply --continue: the end is {events[-1]}")

    # Nothing to do, and things that stop a command before it starts.
    run("status", "--resources", RESOURCES, os.path.join(DEMO, "Sources"), expect=2)
    run("apply", "--resources", RESOURCES, os.path.join(work, "missing"), expect=2)
    run("apply", "--resources", os.path.join(work, "no-package"), app, expect=3)
    run("apply", expect=64)
    run("rollback", app, expect=2)
    run("lint", "--resources", RESOURCES, expect=0)

    # verify on the demo's package as it comes, signed, and altered after signing; apply
    # refuses the unsigned one where a signature is required.
    run("verify", "--resources", RESOURCES, expect=1)
    run("apply", "--resources", RESOURCES, "--require-signature", demo_copy("unsigned"), expect=3)
    signed = os.path.join(work, "Signed")
    shutil.copytree(RESOURCES, signed, symlinks=True)
    key = os.path.join(work, "publisher")
    for command in (["keygen", "--out", key], ["sign", "--resources", signed, "--key", key]):
        subprocess.run([CLI, *command], check=True, capture_output=True, env=env)
    events, _ = run("verify", "--resources", signed, "--trust", key + ".pub", expect=0)
    signer = [e for e in events if e["event"] == "signer"]
    with open(key + ".pub", encoding="utf-8") as f:
        if not signer or signer[0]["key"] != f.read().strip() or not signer[0]["trusted"]:
            failures.append(f"verify: the signer is {signer}")
    run("verify", "--resources", signed, "--trust", RESOURCES + "/../Demo.app", expect=64)
    with open(os.path.join(signed, "Patch2", "patch.plist"), "a") as f:
        f.write("\n")
    events, _ = run("verify", "--resources", signed, expect=3)
    altered = [e for e in events if e["event"] == "altered"]
    if [e["path"] for e in altered] != ["Patch2/patch.plist"]:
        failures.append(f"verify: altered {altered}, not Patch2/patch.plist")
finally:
    shutil.rmtree(work)

for needed in [("examined", "as-expected"), ("examined", "differs"), ("entry", "done"),
               ("entry", "skipped"), ("question", "files-differ"), ("progress", "progress"),
               ("status", "patchable"), ("status", "up-to-date"), ("status", "unknown"),
               ("signer", "signer"), ("altered", "altered"), ("end", "signed"),
               ("end", "not-signed"), ("end", "package-untrusted")]:
    if needed not in seen:
        failures.append(f"no {needed} event was written")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{len(seen)} kinds of event, every one as the schema says")
