#!/usr/bin/env bash
# Builds the Debian packages from the build tree into a temporary directory, as scripts/package does, and
# checks that each named package holds its binary, stripped of debug information.
#   check-packages.sh BUILD_DIR CPACK PACKAGE:BINARY...
set -euo pipefail
build=${1:?usage: check-packages.sh BUILD_DIR CPACK PACKAGE:BINARY...}
cpack=${2:?usage: check-packages.sh BUILD_DIR CPACK PACKAGE:BINARY...}
shift 2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if ! (cd "$build" && "$cpack" --config CPackConfig.cmake -B "$out" >"$out/cpack.log" 2>&1); then
  cat "$out/cpack.log" >&2
  exit 1
fi
for entry in "$@"; do
  package=${entry%%:*}
  binary=${entry#*:}
  debs=("$out/${package}"_*.deb)
  if [ ! -f "${debs[0]}" ]; then
    echo "no package $package" >&2
    exit 1
  fi
  rm -rf "$out/root"
  dpkg-deb -x "${debs[0]}" "$out/root"
  if [ ! -f "$out/root/usr/bin/$binary" ]; then
    echo "$package has no usr/bin/$binary" >&2
    exit 1
  fi
  description=$(file -b "$out/root/usr/bin/$binary")
  case "$description" in
    *"not stripped"*|*"with debug_info"*) echo "$package: $binary is not stripped: $description" >&2; exit 1 ;;
    ELF*stripped*) echo "$package: $binary stripped ($(stat -c %s "$out/root/usr/bin/$binary") bytes)" ;;
    *) echo "$package: $binary is not an ELF executable: $description" >&2; exit 1 ;;
  esac
done
