# shellcheck shell=bash
# What tools/test.sh prints of a step: its counts, and for a failure what
# failed and the end of its log. Sourced by tools/test.sh.

# count_tests LOG: "PASSED FAILED" from CTest's closing line in LOG, or
# nothing when the log has none.
count_tests() {
    local line
    line=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1 || true)
    [ -n "$line" ] || return 0
    sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2 \1/' <<<"$line" |
        { read -r total failed; echo "$((total - failed)) $failed"; }
}

# failed_tests JUNIT...: each failing test of CTest's JUnit reports, with
# the last lines of its output (and GoogleTest's names of the failing cases
# inside it).
failed_tests() {
    python3 - "$@" <<'EOF'
import os
import sys
import xml.etree.ElementTree as ET

for path in sys.argv[1:]:
    if not os.path.exists(path):
        continue
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.get("status") not in ("fail", "failed") and case.find("failure") is None:
            continue
        out = (case.findtext("system-out") or "").rstrip("\n").split("\n")
        print(f"  FAILED {case.get('name')} ({float(case.get('time') or 0):.1f} s)")
        gtest = []
        for line in out:
            if line.startswith("[  FAILED  ]") and "listed below" not in line:
                name = line.split(" (")[0]
                if name not in gtest:
                    gtest.append(name)
        for line in gtest[:20]:
            print(f"    {line}")
        for line in out[-15:]:
            print(f"    | {line}")
EOF
}

# show_failure STEP LOG JUNIT...: what a failed step's reader needs first.
show_failure() {
    local step=$1 log=$2
    shift 2
    echo
    echo "== $step failed; its whole output is in $log"
    local tests
    tests=$(failed_tests "$@")
    if [ -n "$tests" ]; then
        echo "$tests"
        # CTest's list of them closes the log.
        if grep -q '^The following tests FAILED:' "$log"; then
            sed -n '/^The following tests FAILED:/,$p' "$log" | cut -c1-300 | sed 's/^/    | /'
            return
        fi
    fi
    # A build error: the first command that failed, and what it said.
    if grep -q '^FAILED: ' "$log"; then
        echo "  the build stopped at:"
        grep -m 1 -A 30 '^FAILED: ' "$log" | cut -c1-300 | sed 's/^/    | /'
        return
    fi
    echo "  the log ends:"
    tail -n 25 "$log" | cut -c1-300 | sed 's/^/    | /'
}
