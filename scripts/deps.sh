#!/usr/bin/env bash
# Installs the Debian packages of one set, only those that are missing.
#   run:  what building and running orvik needs
#   test: that and what the tests, benchmarks and fuzzers need (GoogleTest, Google Benchmark, clang, tmux)
set -euo pipefail

run=(cmake ninja-build g++ make pkg-config nlohmann-json3-dev libfmt-dev libutf8proc-dev)
# fontconfig and the stock monospace font: the drawn stand-ins are checked against the font.
test=("${run[@]}" python3 libgtest-dev libgmock-dev libbenchmark-dev clang-16 libclang-rt-16-dev tmux
      fontconfig fonts-dejavu-core)

case "${1:-}" in
  run) packages=("${run[@]}") ;;
  test) packages=("${test[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
