#!/usr/bin/env bash
# The board's facts are written once, in Include/: the memory map and
# register blocks (Include/Platform/PlatformMemoryMap.h, IpcMailboxRegisters.h),
# the PCD tokens (PlatformPcds.h) and the GUIDs of the platform and of the
# UEFI/PI specifications the images name. This check looks for those values
# written as literals in the firmware, the libraries, the simulator, the tests
# and the benchmarks, and fails listing file:line for each one found.
#   scripts/check-platform-facts.sh [tree]
set -euo pipefail
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
cd "$root"

# Distinctive addresses and sizes of the memory map, as hex literals.
addresses=(0x4C0000 0x1F000 0xC00000 0x3FFF0000 0xE0000000 0xFF119000 0xFF11B000 0xFF11B830
           0xFF11C000 0xFF11C094 0xFF138000 0xFF139000 0xFF13A000 0xFFFF4000 0xFFFFEF40 0xFFFF9E40)
# Values too common to look for alone, found where they are used as what
# they mean: the store's SPI offset and the identity area in flash spans and
# offsets, the host-ready register's offset.
contextual='(subspan\(|Offset *= *|kSpiStore *= *)0x(2000|40000)\b|0x830\b'
# PCD tokens by bare number: the library's accessors, the protocols'
# getters and setters, the board's token map.
pcds='LibPcd(Get|Set)[A-Za-z0-9]*S? *\( *[0-9]|Pcd\(\)(\.|->)(Get|Define|Protocol\(\)->(Get|Set)[A-Za-z0-9]*) *\( *[0-9]|pcds\[ *[0-9]'

# The first words of the GUIDs that Include/ defines.
mapfile -t guids < <(grep -rhoE '\{ *0x[0-9A-Fa-f]{8}' Include/Platform Include/Library Include/Guid |
                     grep -oE '0x[0-9A-Fa-f]{8}' | sort -u)

pattern="\\b($(IFS='|'; echo "${addresses[*]}"))u?\\b|$contextual|$pcds"
pattern="$pattern|\\b($(IFS='|'; echo "${guids[*]}"))\\b"

# Occurrences that are meant: path, an extended regex the line matches, why.
allow=(
  "Tests/Core/PcdTest.cpp|Pcd\\(\\)|the PCD service is tested with tokens of its own, not the platform's"
  "Tests/Library/PcdFake.h|Pcd|the PCD library's accessors are tested against a fake with tokens of its own"
  "Tests/LibraryPei/PeiLibrariesTest.cpp|LibPcdGet32\\(1\\)|any token shows that the PEI PCD library locates its PPI"
  "Tests/Library/MtrrLibTest.cpp|i \\* 0x2000000|a stride between test ranges, not the bounce buffer"
  "Tests/Board/BoardFileTest.cpp|pcds\\[|board files name tokens by number; the test holds what a file's numbers become"
)
allowed() {
  local file=$1 line=$2 entry path regex
  for entry in "${allow[@]}"; do
    path=${entry%%|*}; regex=${entry#*|}; regex=${regex%%|*}
    [ "$path" = "$file" ] && grep -qE -- "$regex" <<<"$line" && return 0
  done
  return 1
}

failures=0
while IFS= read -r hit; do
  file=${hit%%:*}; rest=${hit#*:}; number=${rest%%:*}; line=${rest#*:}
  if ! allowed "$file" "$line"; then
    echo "$file:$number: ${line#"${line%%[![:space:]]*}"}"
    failures=$((failures + 1))
  fi
done < <(find Platform Library Simulator Tests Benchmarks -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) |
         sort | xargs grep -nHiE -- "$pattern" || true)

if [ "$failures" -ne 0 ]; then
  echo "$failures literal(s) of the board's facts outside Include/; use the names of Include/Platform, Include/Library and Include/Guid" >&2
  exit 1
fi
echo "the board's facts are written only in Include/"
