#!/usr/bin/env bash
# The rooms' includes run one way. Each line of the table names a room and
# the rooms of its part of the tree that it may include; an include of any
# other room of that part is reported with its file and line. The
# receiver's own code reaches the PC through platform/platform.h alone.
#
#   tests/layout/check_rooms.sh [SOURCE_DIR]
set -uo pipefail
cd "${1:-$(dirname "$0")/../..}" || exit 2

allowed() {
  case $1 in
    host/schedule | host/run | host/gallery) echo "" ;;
    host/cli)        echo "host/schedule" ;;
    host/dump)       echo "host/cli" ;;
    host/events)     echo "host/cli" ;;
    host/output)     echo "host/cli" ;;
    host/rig)        echo "host/run host/schedule" ;;
    host/recorder)   echo "" ;;  # the station's chart: signals only
    host/headless)   echo "host/cli host/run host/dump" ;;
    host/unattended) echo "host/cli host/run host/events host/output host/schedule host/rig host/gallery host/recorder" ;;
    host/realtime)   echo "host/cli host/run host/dump host/unattended host/events host/schedule host/rig host/recorder" ;;
    host/screen)     echo "host/cli host/output host/realtime host/recorder" ;;
    host/window | host/terminal) echo "host/cli host/run host/output host/realtime host/screen host/events host/recorder" ;;
    host/web)        echo "host/cli host/run host/events host/realtime host/screen host/schedule host/gallery host/recorder host/unattended" ;;
    host)            echo "*" ;;  # main.cpp puts the ways of running together
    signals/dsp)     echo "" ;;
    signals/sources | signals/detectors) echo "signals/dsp" ;;
    signals/synth)   echo "signals/dsp signals/sources" ;;
    *) echo "?" ;;
  esac
}

status=0
report() { echo "$1"; status=1; }

for file in $(find host signals -name '*.h' -o -name '*.cpp' | sort); do
  room=$(dirname "$file")
  part=${room%%/*}
  may=$(allowed "$room")
  [ "$may" = "?" ] && { report "$file: in no room of the table"; continue; }
  [ "$may" = "*" ] && continue
  while IFS=: read -r line target; do
    other=$(dirname "$target")
    [ "$other" = "$room" ] && continue
    [[ " $may " == *" $other "* ]] || report "$file:$line: $room includes $target"
  done < <(grep -n -o "#include \"$part/[a-z_/0-9]*\.h\"" "$file" | sed 's/#include "\(.*\)"/\1/')
done

for file in $(find receiver display control files -type f | sort); do
  while IFS=: read -r line target; do
    case $target in
      platform/platform.h | receiver/* | display/* | control/* | files/*) ;;
      *) report "$file:$line: the receiver's own code includes $target" ;;
    esac
  done < <(grep -n -o '#include "[^"]*"' "$file" | sed 's/#include "\(.*\)"/\1/')
done
exit $status
