#!/usr/bin/env bash
# Every parameterised test case prints its parameter readably (a PrintTo):
# ctest's lines show it, and gtest's fallback is the parameter's raw bytes.
#
#   tests/tools/test_cases_readable.sh BUILD
set -uo pipefail
status=0
for tests in "$1"/velmoranth_*_tests; do
  listing=$("$tests" --gtest_list_tests) || { echo "$(basename "$tests"): cannot list its tests" >&2; status=1; continue; }
  unreadable=$(awk '/^[^ ]/ { suite = $1 }
                    /^ .*-byte object </ { print "  " suite $1 }' <<<"$listing")
  if [ -n "$unreadable" ]; then
    echo "$(basename "$tests"): cases whose parameter prints as raw bytes (give it a PrintTo):" >&2
    echo "$unreadable" >&2
    status=1
  fi
done
exit $status
