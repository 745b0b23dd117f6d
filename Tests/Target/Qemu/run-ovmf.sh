#!/usr/bin/env bash
# Boots the IA32 UEFI platform of QEMU (OVMF) from a FAT disk that holds our
# images in its root folder and the check application as its removable-media
# boot file, and keeps the console log. The application runs the checks,
# prints one line per check and shuts the machine down.
#   run-ovmf.sh WORK_DIR CHECK_APPLICATION IMAGE...
# Leaves in WORK_DIR: serial.log (console, raw), debug.log (debug port
# 0x402 of the images), results.txt (the check lines of the console).
set -euo pipefail
work=$1
application=$2
shift 2
code=/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd
vars=/usr/share/OVMF/OVMF32_VARS_4M.fd
limit=${KP_QEMU_TIMEOUT:-180}

for tool in qemu-system-i386 mformat mmd mcopy; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/ensure-deps.sh installs it)" >&2; exit 1; }
done
for file in "$code" "$vars" "$application" "$@"; do
  [ -f "$file" ] || { echo "missing $file" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"
cp "$vars" "$work/vars.fd"

# A 32 MiB FAT volume on the whole disk, written with mtools.
disk=$work/disk.img
mformat -i "$disk" -C -T 65536 -v KPCHECK ::
mmd -i "$disk" ::/EFI ::/EFI/BOOT
mcopy -i "$disk" "$application" ::/EFI/BOOT/BOOTIA32.EFI
for image in "$@"; do
  mcopy -i "$disk" "$image" ::/
done
echo "disk: $(mdir -i "$disk" -b :: | tr '\n' ' ')"

# An image that asserts stops in its dead loop: the report on the debug port
# ends the run at once instead of at the time limit.
start=$(date +%s)
qemu-system-i386 \
  -machine q35,smm=on,accel=tcg -m 256 -nodefaults -display none -nic none \
  -global driver=cfi.pflash01,property=secure,value=on \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive if=ide,format=raw,file="$disk" \
  -serial file:"$work/serial.log" \
  -debugcon file:"$work/debug.log" -global isa-debugcon.iobase=0x402 \
  </dev/null &
qemu=$!
ended=
while kill -0 "$qemu" 2>/dev/null; do
  if grep -qa 'ASSERT ' "$work/debug.log" 2>/dev/null; then
    sleep 1
    ended="an image asserted"
  elif [ $(( $(date +%s) - start )) -ge "$limit" ]; then
    ended="the run did not end within $limit s"
  fi
  if [ -n "$ended" ]; then
    kill "$qemu" 2>/dev/null || true
    break
  fi
  sleep 0.2
done
status=0
wait "$qemu" || status=$?
echo "qemu ended with status $status after $(( $(date +%s) - start )) s${ended:+ ($ended)}"

# The console is a terminal: drop its escape sequences and carriage returns.
sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' "$work/serial.log" | grep -a '^KP-CHECK' >"$work/results.txt" || true

if [ -n "$ended" ] || [ "$status" -ne 0 ] || ! grep -qx 'KP-CHECK-END' "$work/results.txt"; then
  echo "the check application did not finish; console (last lines):"
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' "$work/serial.log" | tail -n 30
  echo "debug port (last lines):"
  tail -n 30 "$work/debug.log" 2>/dev/null || true
  exit 1
fi
cat "$work/results.txt"
