#!/usr/bin/env bash
# The installed layout, the per-user install script and the Debian package, from a built tree.
#   tests/install/install_test.sh BUILD_DIR
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_file() { [ -f "$1" ] || fail "missing $1"; }
expect_grep() { grep -qxF -- "$2" "$1" || fail "$1 lacks the line '$2'"; }

# The unit as systemd reads it: no warning at all, every directive known and every value valid.
verify_unit() {
  local out
  if ! out=$(systemd-analyze verify "$@" 2>&1) || [ -n "$out" ]; then
    fail "systemd-analyze verify $*: $out"
  fi
}

check_unit() {  # unit murveld
  expect_file "$1"
  expect_grep "$1" "ExecStart=$2"
  expect_grep "$1" "Restart=on-failure"
  expect_grep "$1" "LimitNOFILE=65536"
  expect_grep "$1" "TasksMax=8192"
  expect_grep "$1" "WantedBy=default.target"
}

echo "== cmake --install"
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null || fail "cmake --install"
[ -x "$tmp/prefix/bin/murveld" ] || fail "no executable bin/murveld"
"$tmp/prefix/bin/murveld" --version | grep -q '^murveld ' || fail "installed murveld --version"
# The build for other hosts lies beside the daemon, where connect looks for it.
"$tmp/prefix/bin/tarnwickd-linux" --version | grep -q '^murveld ' || fail "installed tarnwickd-linux --version"
check_unit "$tmp/prefix/share/systemd/user/murveld.service" "$tmp/prefix/bin/murveld"
verify_unit "$tmp/prefix/share/systemd/user/murveld.service"
# The checker itself catches a faulty unit.
sed 's/^Restart=.*/Restart=sometimes/' "$tmp/prefix/share/systemd/user/murveld.service" >"$tmp/murveld.service"
out=$(systemd-analyze verify "$tmp/murveld.service" 2>&1)
[ -n "$out" ] || fail "a faulty unit passed systemd-analyze verify"

echo "== scripts/install and --uninstall"
home="$tmp/home"
mkdir -p "$home/.murvel"
echo keep >"$home/.murvel/config.toml"
HOME="$home" "$src/scripts/install" --no-build >"$tmp/install.out" 2>&1 || fail "scripts/install: $(cat "$tmp/install.out")"
[ -x "$home/.local/bin/murveld" ] || fail "scripts/install put no murveld in ~/.local/bin"
[ -x "$home/.local/bin/tarnwickd-linux" ] || fail "scripts/install put no tarnwickd-linux in ~/.local/bin"
check_unit "$home/.local/share/systemd/user/murveld.service" "$home/.local/bin/murveld"
grep -qF "systemctl --user enable --now murveld" "$tmp/install.out" || fail "scripts/install does not say how to enable the service"
HOME="$home" "$src/scripts/install" --uninstall >"$tmp/uninstall.out" 2>&1 || fail "scripts/install --uninstall"
for f in "$home/.local/bin/murveld" "$home/.local/bin/tarnwickd-linux" "$home/.local/share/systemd/user/murveld.service"; do
  [ ! -e "$f" ] || fail "--uninstall left $f"
done
[ "$(cat "$home/.murvel/config.toml")" = keep ] || fail "--uninstall touched ~/.murvel"

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$tmp/deb" >"$tmp/cpack.out" 2>&1) || fail "cpack: $(tail -5 "$tmp/cpack.out")"
deb=$(ls "$tmp"/deb/murvel_*_amd64.deb 2>/dev/null | head -n1)
if [ -z "$deb" ]; then
  fail "no package built"
else
  info=$(dpkg-deb --info "$deb")
  for want in "Package: murvel" "Version: $("$build/murveld" --version | cut -d' ' -f2)" "Architecture: amd64"; do
    grep -qF " $want" <<<"$info" || fail "package info lacks '$want'"
  done
  grep -Eq "^ Depends: .*libc6.*libsqlite3" <<<"$info" || fail "package depends on neither libc6 nor libsqlite3: $info"
  contents=$(dpkg-deb --contents "$deb" | awk '{print $1, $NF}')
  for want in "-rwxr-xr-x ./usr/bin/murveld" "-rwxr-xr-x ./usr/bin/tarnwickd-linux" "-rw-r--r-- ./usr/lib/systemd/user/murveld.service"; do
    grep -qxF -- "$want" <<<"$contents" || fail "package contents lack '$want'"
  done
  dpkg-deb -x "$deb" "$tmp/root"
  check_unit "$tmp/root/usr/lib/systemd/user/murveld.service" /usr/bin/murveld
  # Checked where it lies, pointing at the unpacked daemon, since /usr/bin/murveld may not exist here.
  mkdir -p "$tmp/packaged"
  sed "s|^ExecStart=/usr/bin/murveld$|ExecStart=$tmp/root/usr/bin/murveld|" \
    "$tmp/root/usr/lib/systemd/user/murveld.service" >"$tmp/packaged/murveld.service"
  verify_unit "$tmp/packaged/murveld.service"
  "$tmp/root/usr/bin/murveld" --help | grep -q "^usage: murveld" || fail "packaged murveld --help"
fi

if ((failures)); then echo "$failures check(s) failed" >&2; exit 1; fi
echo "all install checks passed"
