#!/usr/bin/env bash
# Installs the Debian packages that velmoranth needs, when they are
# missing. Uses apt-get as root, or through sudo.
#
#   tools/install-deps.sh          what building and testing need (make test)
#   tools/install-deps.sh demo     what building the program and running the
#                                  demonstration need (make demo)
set -euo pipefail

usage() {
  cat <<'EOF'
usage: tools/install-deps.sh [demo|test]
Installs the Debian packages that velmoranth needs, when they are missing.
  test   (the default) what building and testing need: make test
  demo   what building the program and running the demonstration need: make demo
EOF
}

# The program and the test-signal generator, built and run.
demo_packages=(
  g++ cmake make pkg-config
  libpng-dev zlib1g-dev nlohmann-json3-dev libsndfile1-dev libliquid-dev libsoxr-dev
  libsdl2-dev libx11-dev console-setup-linux
  libpugixml-dev libhamlib-dev libcivetweb-dev
  libboost-dev libmosquitto-dev
)
# What the tests, the sanitizer and fuzz builds and the benchmarks add:
# clang with its sanitizer runtimes and llvm-14's llvm-symbolizer for the
# fuzz targets, the window under Xvfb, the terminal in tmux; sox for the
# piped recordings, mosquitto and its clients for the MQTT events.
test_packages=(
  clang libclang-rt-14-dev llvm-14
  libgtest-dev libbenchmark-dev
  libtiff-tools
  xvfb xauth xdotool imagemagick
  libhamlib-utils chromium
  tmux
  valgrind jq time
  sox mosquitto mosquitto-clients
)

case ${1:-test} in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  -h | --help) usage; exit 0 ;;
  *) echo "install-deps.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "install-deps.sh: one argument at most" >&2; usage >&2; exit 2; }

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  apt=(apt-get)
elif command -v sudo >/dev/null 2>&1; then
  apt=(sudo apt-get)
else
  echo "velmoranth needs these Debian packages: ${missing[*]}" >&2
  echo "Install them as root (apt-get install ${missing[*]}) or install sudo, then try again." >&2
  exit 1
fi

echo "Installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
