#!/usr/bin/env bash
# Runs the README's recipes as a new user would: in a scratch copy of the
# source tree whose build/ holds the programs of BUILD, every ```sh block
# in the README's order, each as written. The word after "sh" says how
# (docs/testing.md): none, as written; window, under Xvfb with a key at
# the title and then e; terminal, in a tmux pane the same way; needs-radio,
# needs-network and setup are skipped. Any other word is an error.
#
#   tests/docs/readme_recipes.sh BUILD [SOURCE_DIR]
set -euo pipefail

if [ "${1:-}" = --in-window ]; then
  # Inside xvfb-run: the command in the background, the keys typed at its
  # window once it is there. Only this X server's windows are searched.
  log=$2 command=$3
  bash -c "$command" </dev/null >"$log" 2>&1 &
  pid=$!
  window=$(timeout 120 xdotool search --sync --name velmoranth | head -1) || {
    echo "no window came up" >>"$log"; kill "$pid" 2>/dev/null; exit 1; }
  xdotool windowfocus --sync "$window"
  sleep 1
  xdotool key Return
  sleep 1
  xdotool key e
  # The window goes as the program ends.
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { echo "still running after e" >>"$log"; kill "$pid"; }
  wait "$pid"
  exit
fi

self=$(realpath "$0")
build=$(realpath "$1")
source_dir=$(realpath "${2:-$(dirname "$0")/../..}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmoranth-readme-XXXXXX")
tmux_server=velmoranth-readme-$$
cleanup() {
  tmux -L "$tmux_server" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The clone: the source tree without its builds, outputs or history; the
# programs (not the test programs) of the build in its build/.
tar -C "$source_dir" --anchored --exclude=./.git --exclude='./build*' --exclude=./out -cf - . |
  tar -C "$scratch" -xf -
mkdir -p "$scratch/build" "$scratch/.logs"
find "$build" -maxdepth 1 -type f -executable ! -name '*_tests' ! -name '*_bench' \
  -exec cp {} "$scratch/build/" \;

failed=0
recipe=0

# Each line of a block that is a command, continuation lines joined.
commands_of() {
  local joined=""
  while IFS= read -r line; do
    [[ -z $joined && ( -z ${line// } || $line == \#* ) ]] && continue
    if [[ $line == *\\ ]]; then
      joined+="${line%\\} "
    else
      printf '%s\n' "$joined$line"
      joined=""
    fi
  done <<<"$1"
}

run_plain() {
  (cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 600 bash -euo pipefail -c "$1") \
    </dev/null >"$2" 2>&1
}

run_in_window() {
  local command
  while IFS= read -r command <&4; do
    (cd "$scratch" && timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" \
      "$self" --in-window "$2" "$command") </dev/null || return 1
  done 4< <(commands_of "$1")
}

run_in_terminal() {
  local command status_file=$scratch/.logs/terminal-status
  while IFS= read -r command <&4; do
    rm -f "$status_file"
    printf '%s\n' "$command" >"$scratch/.logs/terminal-command"
    tmux -L "$tmux_server" -f /dev/null new-session -d -x 100 -y 40 -c "$scratch" \
      "bash .logs/terminal-command 2>>'$2'; echo \$? >'$status_file'"
    # The title first, then a key, then e.
    for _ in $(seq 600); do
      [ -n "$(tmux -L "$tmux_server" capture-pane -p 2>/dev/null | tr -d ' \n')" ] && break
      sleep 0.1
    done
    sleep 1
    tmux -L "$tmux_server" send-keys Enter 2>/dev/null
    sleep 1
    tmux -L "$tmux_server" send-keys e 2>/dev/null
    for _ in $(seq 600); do [ -s "$status_file" ] && break; sleep 0.1; done
    tmux -L "$tmux_server" capture-pane -p >>"$2" 2>/dev/null || true
    tmux -L "$tmux_server" kill-server 2>/dev/null || true
    [ "$(cat "$status_file" 2>/dev/null)" = 0 ] || return 1
  done 4< <(commands_of "$1") </dev/null
}

run_block() {
  local mark=$1 body=$2 log
  recipe=$((recipe + 1))
  log=$scratch/.logs/recipe-$recipe.log
  local first
  first=$(commands_of "$body" | sed -n 1p)  # reads all: head would end the pipe early under pipefail
  case $mark in
    needs-radio | needs-network) echo "recipe $recipe ($mark): skipped: $first"; return ;;
    setup) echo "recipe $recipe (setup): skipped, make test runs this: $first"; return ;;
    "") run_plain "$body" "$log" ;;
    window) run_in_window "$body" "$log" ;;
    terminal) run_in_terminal "$body" "$log" ;;
    *) echo "recipe $recipe: unknown mark 'sh $mark' (see docs/testing.md)" >&2; failed=1; return ;;
  esac && { echo "recipe $recipe (${mark:-sh}): ok: $first"; return; }
  echo "recipe $recipe (${mark:-sh}) failed: $first" >&2
  sed 's/^/    /' "$log" >&2 2>/dev/null || true
  failed=1
}

in_block=false
while IFS= read -r line <&3; do
  if ! $in_block; then
    if [[ $line =~ ^\`\`\`sh(\ (.*))?$ ]]; then
      mark=${BASH_REMATCH[2]}
      body=""
      in_block=true
    fi
  elif [[ $line == '```' ]]; then
    run_block "$mark" "$body"
    in_block=false
  else
    body+="$line"$'\n'
  fi
done 3<"$scratch/README.md" </dev/null

[ "$recipe" -gt 0 ] || { echo "no recipes found in the README" >&2; exit 1; }
exit "$failed"
