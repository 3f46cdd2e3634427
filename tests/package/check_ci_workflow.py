#!/usr/bin/env python3
"""The hosted CI workflow parses as YAML and keeps its promises: a Linux job that runs the
README's test command in a Debian 12 container and a macOS job that builds, tests and makes the
disk image, both with a ccache cache and a time limit.
    check_ci_workflow.py WORKFLOW.yml"""
import sys

import yaml


def steps_text(job):
    return "\n".join(str(step.get("run", "")) + " " + str(step.get("uses", ""))
                     for step in job.get("steps", []))


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as f:
        workflow = yaml.safe_load(f)
    problems = []
    # YAML 1.1 reads the key "on" as True.
    triggers = workflow.get("on", workflow.get(True))
    if not triggers:
        problems.append("no triggers")
    jobs = workflow.get("jobs", {})
    linux, mac = jobs.get("linux"), jobs.get("macos")
    if not linux or not mac:
        return print("check_ci_workflow: a linux and a macos job are needed", file=sys.stderr) or 1
    container = linux.get("container")
    image = container.get("image") if isinstance(container, dict) else container
    if image != "debian:12":
        problems.append(f"the Linux job runs in {image!r}, not debian:12")
    if "bash .ci/run" not in steps_text(linux) and "bash scripts/test" not in steps_text(linux):
        problems.append("the Linux job does not run the test command")
    if "runs-on" not in mac or "macos" not in str(mac["runs-on"]):
        problems.append("the macOS job does not run on macOS")
    for word in ("brew install", "cmake --build", "ctest", "cpack"):
        if word not in steps_text(mac):
            problems.append(f"the macOS job has no '{word}' step")
    for name, job in jobs.items():
        if "actions/cache" not in steps_text(job) or "ccache" not in str(job):
            problems.append(f"job {name} keeps no ccache cache")
        if not isinstance(job.get("timeout-minutes"), int) or job["timeout-minutes"] > 90:
            problems.append(f"job {name} has no time limit of at most 90 minutes")
        for step in job.get("steps", []):
            if not isinstance(step, dict) or not ({"run", "uses"} & step.keys()):
                problems.append(f"job {name} has a step that neither runs nor uses: {step!r}")
    for problem in problems:
        print(f"check_ci_workflow: {problem}", file=sys.stderr)
    if not problems:
        print(f"check_ci_workflow: {len(jobs)} jobs read")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
