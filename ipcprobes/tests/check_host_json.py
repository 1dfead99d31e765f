"""Reads the host-query test server's JSON objects with Python's own parser.

Usage: check_host_json.py DIR N -- DIR holds gotK.json (what the server sent)
and wantK.json (the host's values) for K below N.
"""
import json
import math
import sys

KEYS = {"getTotal()", "getTime()", "getPart()", "getFPS()", "getPixelAspect()",
        "getCurrWidth()", "getCurrHeight()", "getTrim()[in]", "getTrim()[out]"}
INTEGERS = {"getTotal()", "getPart()", "getCurrWidth()", "getCurrHeight()",
            "getTrim()[in]", "getTrim()[out]"}


def fail(text):
    print(text)
    sys.exit(1)


folder, count = sys.argv[1], int(sys.argv[2])
for k in range(count):
    with open(f"{folder}/got{k}.json", encoding="utf-8") as f:
        text = f.read()
    got = json.loads(text)
    with open(f"{folder}/want{k}.json", encoding="utf-8") as f:
        want = json.load(f)
    if not isinstance(got, dict):
        fail(f"object {k} is not a JSON object")
    if set(got) != KEYS:
        fail(f"object {k} has keys {sorted(got)}")
    if "\n    " not in text:
        fail(f"object {k} is not indented")
    for key, value in got.items():
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            fail(f"object {k}: {key} is {value!r}, not a number")
        if key in INTEGERS and not isinstance(value, int):
            fail(f"object {k}: {key} is {value!r}, not an integer")
        if not math.isclose(value, want[key], rel_tol=0, abs_tol=0):
            fail(f"object {k}: {key} is {value!r}, the host said {want[key]!r}")
print(f"{count} objects checked")
