#!/usr/bin/env bash
# The sanitizer suite and the fuzzers build with clang; the scripts that run them must install it.
# Checks that both ask install-deps for its clang set, and that the set holds the compiler, the
# sanitizer and libFuzzer runtimes and the symbolizer (by the files, where they are on this machine).
#   check_clang_toolchain.sh SOURCE_DIR
set -euo pipefail
root=${1:?usage: check_clang_toolchain.sh SOURCE_DIR}
status=0

for script in test fuzz; do
  if ! grep -Eq 'install-deps"? +("\$\{deps\[@\]\}"|clang)' "$root/scripts/$script"; then
    echo "scripts/$script does not ask install-deps for clang" >&2
    status=1
  fi
done
if ! grep -q 'deps=(clang)' "$root/scripts/test"; then
  echo "scripts/test --sanitize does not add the clang set" >&2
  status=1
fi

listed=$("$root/scripts/install-deps" --list clang)
base=$("$root/scripts/install-deps" --list)
runtime=/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux
for file in /usr/bin/clang++-14 "$runtime/libclang_rt.asan-x86_64.a" "$runtime/libclang_rt.fuzzer-x86_64.a" \
            /usr/bin/llvm-symbolizer-14; do
  [ -e "$file" ] || continue
  owner=$(dpkg -S "$file" 2>/dev/null | head -1 | cut -d: -f1)
  if [ -n "$owner" ] && ! grep -qx "$owner" <<<"$listed"; then
    echo "$file comes from $owner, which install-deps clang does not install" >&2
    status=1
  fi
done
for package in clang-14 libclang-rt-14-dev; do
  grep -qx "$package" <<<"$listed" || { echo "install-deps clang lacks $package" >&2; status=1; }
  if grep -qx "$package" <<<"$base"; then
    echo "$package is in the everyday set; it belongs only to the clang set" >&2
    status=1
  fi
done
exit $status
