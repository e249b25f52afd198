#!/usr/bin/env bash
# The app as `cmake --install` (and so the packages) lays it out: only the orvelle executable, and no
# trace of the end-to-end test hook in anything installed.
#   check_installed_app.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check_installed_app.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --component app --prefix "$prefix" >/dev/null
test -x "$prefix/bin/orvelle" || { echo "orvelle was not installed" >&2; exit 1; }
if [ -e "$prefix/bin/orvelle-e2e" ]; then
  echo "orvelle-e2e was installed" >&2
  exit 1
fi
if grep -rlq ORVELLE_TEST_HOOK_SOCKET "$prefix"; then
  echo "the test hook is in an installed file:" >&2
  grep -rl ORVELLE_TEST_HOOK_SOCKET "$prefix" >&2
  exit 1
fi
echo "installed app has no test hook"
