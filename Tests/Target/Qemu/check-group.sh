#!/usr/bin/env bash
# Judges one group of the OVMF run from its result lines.
#   check-group.sh GROUP IMAGE RESULTS
# IMAGE is the file the group loads, or "-" when this build has no such
# image yet: the group is then skipped (exit 77), never passed.
set -euo pipefail
group=$1
image=$2
results=$3

if [ "$image" = - ]; then
  echo "$group: skipped, waiting for its image (not in this build)"
  exit 77
fi
lines=$(grep "^KP-CHECK $group " "$results" || true)
if [ -z "$lines" ]; then
  echo "$group: no result lines in $results"
  exit 1
fi
echo "$lines"
if grep -q ' SKIP ' <<<"$lines"; then
  echo "$group: $image is built but the application did not find it on the disk"
  exit 1
fi
if grep -q ' FAIL' <<<"$lines"; then
  exit 1
fi
