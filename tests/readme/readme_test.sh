#!/usr/bin/env bash
# Runs the README's commands: every fenced block marked "sh checked" runs as one bash script from
# the source tree, with a throwaway home, and must succeed. The blocks marked "sh fresh" are the
# two commands for a fresh machine (run by scripts/check-fresh); here they are only looked up.
#   tests/readme/readme_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$(cd "${1:?usage: readme_test.sh SOURCE_DIR BUILD_DIR}" && pwd)
build=$(cd "${2:?usage: readme_test.sh SOURCE_DIR BUILD_DIR}" && pwd)
if [ "$build" != "$src/build" ]; then
  echo "the README's commands use build/; this build is in $build: skipped"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Writes each block marked with the tag ($1) to $tmp/$1.N; prints how many there were.
extract() {
  awk -v tag="$1" -v dir="$tmp" '
    /^```/ && !inside { inside = 1; take = ($0 == "```sh " tag); if (take) file = dir "/" tag "." n++; next }
    /^```/ && inside { inside = 0; take = 0; next }
    take { print > file }
    END { print n + 0 }' "$src/README.md"
}

fresh=$(extract fresh)
[ "$fresh" = 2 ] || fail "the README has $fresh fresh-machine commands, not 2"
[ "$(cat "$tmp/fresh.0" 2>/dev/null)" = "scripts/start" ] || fail "the first fresh-machine command is not scripts/start"
[ "$(cat "$tmp/fresh.1" 2>/dev/null)" = "scripts/test" ] || fail "the second fresh-machine command is not scripts/test"

checked=$(extract checked)
((checked > 0)) || fail "the README marks no command as checked"
mkdir -p "$tmp/home"
for ((i = 0; i < checked; i++)); do
  block=$tmp/checked.$i
  echo "== $(head -n1 "$block")"
  if ! (cd "$src" && HOME="$tmp/home" bash -euo pipefail "$block") >"$tmp/out" 2>&1; then
    fail "README block failed:"$'\n'"$(cat "$block")"$'\n'"--- output:"$'\n'"$(tail -n 20 "$tmp/out")"
  fi
done

if ((failures)); then echo "$failures check(s) failed" >&2; exit 1; fi
echo "all $checked checked README blocks ran"
