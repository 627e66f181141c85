#!/usr/bin/python
# -*- coding: utf-8 -*-
# Applies a Korvun patch package on the managed host with korvun-cli: asks `korvun-cli status`
# what the target needs, then runs `korvun-cli apply --json` (or `examine --json` in check mode)
# and reports from its events.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: apply
short_description: Apply a Korvun patch package to an application, file or folder
version_added: "0.1.0"
description:
  - Brings I(target) up to date with the Korvun patch package I(resources), on the managed
    host, with C(korvun-cli).
  - First asks C(korvun-cli status) what the target needs. A target that is already what the
    package's last patch produces is left alone and reported C(ok), so the module is
    idempotent. A target that the package knows nothing of fails.
  - Otherwise runs C(korvun-cli apply --json) and reports from its events; C(changed) only when
    something was patched.
  - In check mode runs C(korvun-cli examine --json), which changes nothing, and reports whether
    a run would patch.
  - A run that ends with skipped files, is declined or cancelled, or cannot start fails with the
    run's own message (its final status line, after the question that stopped it) and the
    files that were skipped or differ.
options:
  target:
    description: The application, file or folder to patch, on the managed host.
    type: path
    required: true
  resources:
    description:
      - The patch package folder on the managed host.
      - Without it, C(korvun-cli) uses its default package (C(Resources) beside it, else
        C(../share/korvun/Resources) relative to it).
    type: path
  continue_on_mismatch:
    description:
      - When some files are not as the patch expects, go on and skip them
        (C(--continue), the answer "Continue (skip some files)"). The run then fails with the
        skipped files.
      - Without it such a run is cancelled and nothing is patched.
    type: bool
    default: false
  overwrite:
    description: Replace an item that already bears the patched name (C(--overwrite)).
    type: bool
    default: false
  require_signature:
    description:
      - Refuse a package that is not signed by a trusted key (C(--require-signature)): the run
        then fails with "The patch package cannot be trusted: ..." and changes nothing.
      - The keys trusted are those of the managed host's trust lists
        (C(~/.config/korvun/trusted-keys), C(/etc/korvun/trusted-keys)) and those the target
        pins in its C(Contents/Info.plist).
      - In check mode C(korvun-cli verify) is asked as well, and a package that is not signed
        or was altered since it was signed fails.
    type: bool
    default: false
  keep_backup:
    description: Keep the former version after the run, so that C(korvun-cli rollback) can undo
      it (C(--keep-backup)).
    type: bool
    default: false
  executable:
    description: The C(korvun-cli) program to run.
    type: path
    default: korvun-cli
notes:
  - Uses only the Python standard library on the managed host, and C(korvun-cli) with C(--json)
    (see C(docs/json.md) of Korvun).
  - Supports check mode.
  - The target's owner must be able to write it; the module never answers "Change
    Permissions", so files that need administrator repair fail the run.
author:
  - Korvun developers
"""

EXAMPLES = r"""
- name: Bring the lab's Demo to its latest version
  korvun.patch.apply:
    target: /opt/apps/Demo.app
    resources: /usr/share/korvun/Resources

- name: Patch what can be patched, keeping a way back
  korvun.patch.apply:
    target: /opt/apps/Demo.app
    resources: /srv/packages/demo
    continue_on_mismatch: true
    keep_backup: true
  register: patched

- name: Show what was skipped
  ansible.builtin.debug:
    var: patched.skipped_files
  when: patched.skipped_files | length > 0
"""

RETURN = r"""
status:
  description: What the target needed before the run, as C(korvun-cli status) said.
  type: str
  returned: always
  choices: [patchable, up-to-date, unknown]
  sample: patchable
patch:
  description: The patch that applied first (before a run), or whose result the target is.
  type: int
  returned: always
  sample: 1
version:
  description: The version the package's chain ends at, where the package records it.
  type: str
  returned: always
  sample: "2.0"
final_name:
  description: The path of the patched item after the run (it may have been renamed).
  type: str
  returned: when a run took place
  sample: /opt/apps/Demo.app
skipped:
  description: The number of files the run skipped.
  type: int
  returned: always
  sample: 0
skipped_files:
  description: The files that were skipped, or that differ from what the patch expects when
    that stopped the run (paths as the package's entries name them).
  type: list
  elements: str
  returned: always
  sample: [/Contents/Resources/Welcome.txt]
outcome:
  description: The code of the run's end event (C(success), C(skipped-files), C(cancelled),
    C(up-to-date), C(as-expected)...).
  type: str
  returned: always
  sample: success
exit_status:
  description: The exit status of the last korvun-cli command.
  type: int
  returned: always
  sample: 0
msg:
  description: The run's own message, its final status line.
  type: str
  returned: always
  sample: Demo.app has been successfully patched
events:
  description: The events of the korvun-cli commands run, as C(--json) writes them, but for
    the progress events.
  type: list
  elements: dict
  returned: always
"""

import json

from ansible.module_utils.basic import AnsibleModule


def run_json(module, arguments):
    """Runs korvun-cli with --json: its exit status, its events and its standard error."""
    command = [module.params["executable"]] + arguments + ["--json"]
    rc, stdout, stderr = module.run_command(command)
    events = []
    for line in stdout.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if isinstance(event, dict):
            events.append(event)
    return rc, events, stderr


def package_arguments(module):
    resources = module.params["resources"]
    return ["--resources", resources] if resources else []


def last_of(events, kind):
    found = [event for event in events if event.get("event") == kind]
    return found[-1] if found else {}


def run_message(events, stderr):
    """The run's own message: its final status line, after the question that stopped it."""
    end = last_of(events, "end")
    text = end.get("text") or ""
    declined = [e for e in events if e.get("event") == "question" and e.get("why") == "declined"]
    if declined and declined[-1].get("title"):
        text = "%s: %s" % (declined[-1]["title"], text) if text else declined[-1]["title"]
    if not text:
        # No end event: korvun-cli itself failed; its standard error says why.
        text = stderr.strip().splitlines()[-1] if stderr.strip() else "korvun-cli gave no answer"
    return text


def files_of(events):
    """The files skipped by the run, else those that differ from what the patch expects."""
    skipped = [e.get("newPath") or e.get("originalPath") or e.get("entry", "")
               for e in events if e.get("event") == "entry" and e.get("code") == "skipped"]
    if skipped:
        return skipped
    return [e.get("path", "") for e in events
            if e.get("event") == "examined" and e.get("code") == "differs"]


def main():
    module = AnsibleModule(
        argument_spec=dict(
            target=dict(type="path", required=True),
            resources=dict(type="path"),
            continue_on_mismatch=dict(type="bool", default=False),
            overwrite=dict(type="bool", default=False),
            require_signature=dict(type="bool", default=False),
            keep_backup=dict(type="bool", default=False),
            executable=dict(type="path", default="korvun-cli"),
        ),
        supports_check_mode=True,
    )
    params = module.params
    target = params["target"]
    result = dict(changed=False, status="unknown", patch=0, version="", skipped=0,
                  skipped_files=[], outcome="", exit_status=0, msg="", events=[])

    def keep(events):
        result["events"] += [e for e in events if e.get("event") != "progress"]

    rc, events, stderr = run_json(module, ["status"] + package_arguments(module) + [target])
    keep(events)
    status = last_of(events, "status")
    result.update(status=status.get("code", "unknown"), patch=status.get("patch", 0),
                  version=status.get("version", ""), exit_status=rc,
                  outcome=last_of(events, "end").get("code", ""))
    if not status:
        result["msg"] = run_message(events, stderr)
        module.fail_json(**result)
    if status["code"] == "up-to-date":
        result["msg"] = status.get("text", "")
        module.exit_json(**result)
    if status["code"] != "patchable":
        result["msg"] = "%s: %s" % (target, status.get("text", ""))
        module.fail_json(**result)

    if module.check_mode and params["require_signature"]:
        # examine reads the package as it is; a run would first refuse one that is not signed
        # or was altered. Whether the key is trusted is for the run to say (the target may pin).
        rc, events, stderr = run_json(module, ["verify"] + package_arguments(module))
        keep(events)
        end = last_of(events, "end")
        if end.get("code") not in ("signed", "untrusted"):
            result.update(exit_status=rc, outcome=end.get("code", ""),
                          msg=run_message(events, stderr))
            module.fail_json(**result)

    if module.check_mode:
        rc, events, stderr = run_json(module, ["examine"] + package_arguments(module) + [target])
        keep(events)
        end = last_of(events, "end")
        result.update(exit_status=rc, outcome=end.get("code", ""), msg=run_message(events, stderr),
                      skipped_files=files_of(events))
        # A run would patch when every file is as expected (and an item that bears the patched
        # name may be replaced), or patch the others with continue_on_mismatch and then fail
        # with the differing ones skipped.
        code = end.get("code")
        if code == "as-expected" and (not end.get("existingItem") or params["overwrite"]):
            result["changed"] = True
            module.exit_json(**result)
        if code == "differs" and params["continue_on_mismatch"]:
            result["changed"] = True
            result["skipped"] = len(result["skipped_files"])
        elif code == "as-expected":
            result["msg"] = "%s: an item already bears the patched name: %s" % (
                target, end.get("existingItem"))
        module.fail_json(**result)

    arguments = ["apply"] + package_arguments(module)
    for option, flag in (("continue_on_mismatch", "--continue"), ("overwrite", "--overwrite"),
                         ("require_signature", "--require-signature"),
                         ("keep_backup", "--keep-backup")):
        if params[option]:
            arguments.append(flag)
    rc, events, stderr = run_json(module, arguments + [target])
    keep(events)
    end = last_of(events, "end")
    patched = end.get("code") in ("success", "skipped-files")
    result.update(changed=patched, exit_status=rc, outcome=end.get("code", ""),
                  msg=run_message(events, stderr), skipped=end.get("skipped", 0),
                  skipped_files=files_of(events), final_name=end.get("finalName", target))
    if end.get("code") == "success" and rc == 0:
        module.exit_json(**result)
    module.fail_json(**result)


if __name__ == "__main__":
    main()
