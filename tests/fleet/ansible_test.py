#!/usr/bin/env python3
"""korvun.patch.apply with Debian's ansible-core, over an inventory of several hosts that are
all this machine (ansible_connection=local), each patching its own copy of the demo
application, several at a time: check mode changes nothing, the first run patches every host,
the second finds nothing to do, a host whose copy was altered fails with its run's message
while the others are patched, and with require_signature a host given an unsigned package
fails while those given one signed by a trusted key are patched.

Usage: ansible_test.py KORVUN_CLI SOURCE_DIR
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

CLI, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
DEMO = os.path.join(SOURCE, "examples", "demo")
COLLECTIONS = os.path.join(SOURCE, "contrib", "ansible")
HERE = os.path.dirname(os.path.abspath(__file__))
HOSTS = ["lab1", "lab2", "lab3", "lab4"]
ALTERED = "lab3"

if shutil.which("ansible-playbook") is None:
    print("ansible-playbook is missing: scripts/deps.sh installs ansible-core")
    sys.exit(1)

work = tempfile.mkdtemp(prefix="korvun-ansible-")
failures = []


def app_of(host):
    return os.path.join(work, host, "Demo.app")


def fresh_copies():
    for host in HOSTS:
        shutil.rmtree(os.path.join(work, host), ignore_errors=True)
        os.makedirs(os.path.join(work, host))
        shutil.copytree(os.path.join(DEMO, "Demo.app"), app_of(host), symlinks=True)


def tree_digest(folder):
    """The names, kinds and bytes of everything in the host's folder."""
    digest = hashlib.sha256()
    for root, folders, files in os.walk(folder):
        folders.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            digest.update(os.path.relpath(path, folder).encode() + b"\0")
            with open(path, "rb") as f:
                digest.update(f.read())
    return digest.hexdigest()


def play(*options, hosts_file=None, home=None):
    """Runs the collection's playbook; the apply task's result for each host, and the stats."""
    env = dict(os.environ, HOME=home or os.environ.get("HOME", work),
               ANSIBLE_COLLECTIONS_PATH=COLLECTIONS,
               ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, "callback_plugins"),
               ANSIBLE_STDOUT_CALLBACK="record_results",
               ANSIBLE_HOME=os.path.join(work, ".ansible"),
               ANSIBLE_LOCAL_TEMP=os.path.join(work, ".ansible", "tmp"),
               ANSIBLE_REMOTE_TEMP=os.path.join(work, ".ansible", "remote"),
               ANSIBLE_NOCOLOR="1", ANSIBLE_RETRY_FILES_ENABLED="0",
               ANSIBLE_DEPRECATION_WARNINGS="0", LC_ALL="C.UTF-8", LANG="C.UTF-8")
    result = subprocess.run(["ansible-playbook", "-i", hosts_file or inventory,
                             "--forks", str(len(HOSTS)),
                             "korvun.patch.patch_lab", *options],
                            capture_output=True, text=True, env=env)
    try:
        report = json.loads(result.stdout)
    except json.JSONDecodeError:
        print(result.stdout, result.stderr)
        raise
    if result.returncode not in (0, 2):  # 2: some host failed
        failures.append(f"ansible-playbook {' '.join(options)}: exit {result.returncode}")
    return report["tasks"].get("Bring Demo up to date", {}), report["stats"]


def expect(label, condition, detail=""):
    if not condition:
        failures.append(f"{label}: {detail}")


def write_inventory(name, package_of):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write("[lab]\n")
        for host in HOSTS:
            f.write(f"{host} ansible_connection=local demo_app={app_of(host)} "
                    f"demo_package={package_of(host)}\n")
        f.write(f"\n[lab:vars]\nansible_python_interpreter=/usr/bin/python3\nkorvun_cli={CLI}\n")
    return path


try:
    inventory = write_inventory("inventory", lambda host: os.path.join(DEMO, "Resources"))

    fresh_copies()
    before = {host: tree_digest(os.path.join(work, host)) for host in HOSTS}
    results, stats = play("--check")
    for host in HOSTS:
        expect(f"check mode, {host}", results[host].get("changed") is True and
               not results[host].get("failed"), results[host].get("msg"))
        expect(f"check mode, {host}", tree_digest(os.path.join(work, host)) == before[host],
               "the copy changed")

    results, stats = play()
    for host in HOSTS:
        result = results[host]
        expect(f"first run, {host}", result.get("changed") is True and not result.get("failed")
               and result.get("outcome") == "success", result.get("msg"))
        status = subprocess.run([CLI, "status", "--resources", os.path.join(DEMO, "Resources"),
                                 app_of(host)], capture_output=True, text=True)
        expect(f"first run, {host}", status.stdout.startswith("up-to-date:"), status.stdout)
        expect(f"first run, {host}", any(e.get("event") == "end" and e.get("code") == "success"
                                         for e in result.get("events", [])), "no end event")

    results, stats = play()
    for host in HOSTS:
        expect(f"second run, {host}", stats[host]["changed"] == 0 and stats[host]["failures"] == 0
               and results[host].get("status") == "up-to-date", results[host].get("msg"))
    results, stats = play("--check")
    for host in HOSTS:
        expect(f"check mode after, {host}", stats[host]["changed"] == 0 and
               stats[host]["failures"] == 0, results[host].get("msg"))

    fresh_copies()
    with open(os.path.join(app_of(ALTERED), "Contents", "Resources", "Welcome.txt"), "a") as f:
        f.write("changed by hand\n")
    altered = tree_digest(os.path.join(work, ALTERED))
    results, stats = play()
    for host in HOSTS:
        result = results[host]
        if host == ALTERED:
            expect(f"altered copy, {host}", result.get("failed") is True and
                   result.get("changed") is False, "did not fail unchanged")
            expect(f"altered copy, {host}", "Some of the files won't be patched !" in
                   result.get("msg", ""), result.get("msg"))
            expect(f"altered copy, {host}", result.get("skipped_files") ==
                   ["/Contents/Resources/Welcome.txt"], result.get("skipped_files"))
            expect(f"altered copy, {host}", tree_digest(os.path.join(work, host)) == altered,
                   "the copy changed")
        else:
            expect(f"altered copy, {host}", result.get("changed") is True and
                   not result.get("failed"), result.get("msg"))

    # With require_signature, hosts given the package signed by a key their user trusts are
    # patched, and those given the unsigned one fail unchanged, in check mode as in a run.
    home = os.path.join(work, "home")
    signed = os.path.join(work, "Signed")
    shutil.copytree(os.path.join(DEMO, "Resources"), signed, symlinks=True)
    key = os.path.join(work, "publisher")
    for command in (["keygen", "--out", key], ["sign", "--resources", signed, "--key", key]):
        subprocess.run([CLI, *command], check=True, capture_output=True)
    os.makedirs(os.path.join(home, ".config", "korvun"))
    shutil.copy(key + ".pub", os.path.join(home, ".config", "korvun", "trusted-keys"))
    unsigned = HOSTS[len(HOSTS) // 2:]
    mixed = write_inventory("mixed", lambda host: os.path.join(DEMO, "Resources")
                            if host in unsigned else signed)
    fresh_copies()
    before = {host: tree_digest(os.path.join(work, host)) for host in HOSTS}
    for options in (["--check"], []):
        results, stats = play(*options, "-e", "require_signature=true", hosts_file=mixed,
                              home=home)
        label = f"require_signature {' '.join(options)}"
        for host in HOSTS:
            result = results[host]
            if host in unsigned:
                expect(f"{label}, {host}", result.get("failed") is True and
                       not result.get("changed"), result.get("msg"))
                expect(f"{label}, {host}", "not signed" in result.get("msg", ""),
                       result.get("msg"))
                expect(f"{label}, {host}", tree_digest(os.path.join(work, host)) == before[host],
                       "the copy changed")
            else:
                expect(f"{label}, {host}", result.get("changed") is True and
                       not result.get("failed"), result.get("msg"))
finally:
    shutil.rmtree(work)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{len(HOSTS)} hosts: check mode, patched, idempotent, one altered copy refused, "
      "unsigned packages refused")
