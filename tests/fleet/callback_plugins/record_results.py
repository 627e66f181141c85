# A stdout callback for the tests: the result of every task on every host, and the play's
# stats, as one JSON document on standard output when the playbook ends.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
name: record_results
type: stdout
short_description: every task result as one JSON document, for tests
description:
  - 'Prints, when the playbook ends, {"tasks": {NAME: {HOST: RESULT}}, "stats": {HOST: COUNTS}}.'
"""

import json
import sys

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "stdout"
    CALLBACK_NAME = "record_results"

    def __init__(self):
        super().__init__()
        self.tasks = {}

    def _record(self, result, **extra):
        outcome = dict(result._result, **extra)
        self.tasks.setdefault(result._task.get_name(), {})[result._host.get_name()] = outcome

    def v2_runner_on_ok(self, result):
        self._record(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, failed=True)

    def v2_runner_on_skipped(self, result):
        self._record(result, skipped=True)

    def v2_runner_on_unreachable(self, result):
        self._record(result, unreachable=True)

    def v2_playbook_on_stats(self, stats):
        counts = {host: stats.summarize(host) for host in sorted(stats.processed)}
        json.dump({"tasks": self.tasks, "stats": counts}, sys.stdout, default=str)
        sys.stdout.write("\n")
