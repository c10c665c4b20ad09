#!/usr/bin/env python3
"""What the virtual phone's summary says of a rehearsal, for tools/demo.sh.

Prints one line, OUTCOME WORDS:
  completed   the installation completed and no failure was asked for
  asked       a failure the phone was asked for (a status other than 1,
              --silent, --hangup, --unplug) took effect and ended the run;
              WORDS say what the phone did
  missed      a failure was asked for but never came to pass: the
              installation completed; WORDS are the options that asked
  unasked     the run ended otherwise; WORDS are the phone's result and reason

Usage: demo_outcome.py SUMMARY.json
"""
import json
import sys

# The phone's result when a fault of the kind ends the run.
ENDS_WITH = {"status": "refused", "silent": "silent", "hangup": "hung-up", "unplug": "unplugged"}


def fault_words(fault, names):
    kind = fault["kind"]
    step = fault["step"].split(":")
    if kind == "status":
        marker = step[0][: -len("-status")]
        status = fault["value"]
        if marker == "ebk":
            # "ebk-status:P:B". The phone counts blocks from 0, the installer's
            # words from 1.
            name = names.get(int(step[1]), "table entry " + step[1])
            block = int(step[2])
            return "the phone refused block %d of %s (block %d as the installer counts) " \
                "with status %d" % (block, name, block + 1, status)
        if marker == "cfn":
            return "the phone refused the layout with status %d" % status
        if marker == "eof":
            return "the phone's final verdict was status %d" % status
        return "the phone answered %s! with status %d" % (marker.upper(), status)
    if kind == "silent":
        return "the phone fell silent at %s" % fault["step"]
    if kind == "hangup":
        return "the phone hung up at %s" % fault["step"]
    return "the cable was pulled at %s" % fault["step"]


def outcome(summary):
    # A phone that got no layout has none in its summary.
    layout = summary.get("layout") or {}
    names = {entry["index"]: entry["name"] for entry in layout.get("entries") or []}
    asked = [
        fault for fault in summary.get("faults") or []
        if fault["kind"] in ENDS_WITH and not (fault["kind"] == "status" and fault["value"] == 1)
    ]
    result = summary.get("result")
    if result == "completed":
        if asked:
            return "missed", " ".join(fault["option"] for fault in asked)
        return "completed", ""
    taken = [fault for fault in asked if fault.get("times", 0) > 0]
    if taken and ENDS_WITH[taken[0]["kind"]] == result:
        return "asked", fault_words(taken[0], names)
    return "unasked", "%s: %s" % (result, summary.get("reason") or "no reason given")


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8") as file:
            summary = json.load(file)
    except (OSError, ValueError) as error:
        print("unasked no summary from the phone (%s)" % error)
        return 0
    print(" ".join(outcome(summary)).rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
