#!/usr/bin/env bash
# The build for other Linux hosts: beside murveld, the same program, and needing nothing of the
# machine but the C library (no libstdc++, OpenSSL, SQLite, zlib, fmt or toml++ to be found there).
#   tests/install/static_build_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: static_build_test.sh BUILD_DIR}" && pwd)
exe="$build/tarnwickd-linux"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -x "$exe" ] || { echo "FAIL: no executable $exe" >&2; exit 1; }

# The C library's own files: the loader, libc, libm and the parts glibc once shipped apart.
glibc='^(linux-vdso\.so\.1|/lib64/ld-linux-x86-64\.so\.2|ld-linux-x86-64\.so\.2|libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|libutil\.so\.1|libresolv\.so\.2)$'
libs=$(ldd "$exe" | awk '{print $1}')
[ -n "$libs" ] || fail "ldd lists nothing for $exe"
while read -r lib; do
  [[ $lib =~ $glibc ]] || fail "tarnwickd-linux needs $lib, which is not part of the C library"
done <<<"$libs"
grep -qx 'libc.so.6' <<<"$libs" || fail "tarnwickd-linux is not linked with the C library dynamically: $libs"
# No symbol of the C++ library or of libgcc left to be found on the other host.
if objdump -T "$exe" | grep -Eq 'GLIBCXX_|CXXABI_|GCC_[0-9]'; then
  fail "tarnwickd-linux still takes symbols from libstdc++ or libgcc: $(objdump -T "$exe" | grep -E 'GLIBCXX_|CXXABI_|GCC_[0-9]' | head -3)"
fi
# Needs no newer glibc than the one it was built with.
built=$(ldd --version | head -n1 | grep -Eo '[0-9]+\.[0-9]+$')
needed=$(objdump -T "$exe" | grep -Eo 'GLIBC_[0-9]+(\.[0-9]+)*' | sed 's/GLIBC_//' | sort -V | tail -n1)
[ "$(printf '%s\n%s\n' "$needed" "$built" | sort -V | tail -n1)" = "$built" ] ||
  fail "tarnwickd-linux needs glibc $needed, newer than $built"

version=$("$exe" --version) || fail "tarnwickd-linux --version failed"
[ "$version" = "$("$build/murveld" --version)" ] || fail "tarnwickd-linux --version says '$version', murveld '$("$build/murveld" --version)'"
"$exe" --help | grep -q '^usage: murveld' || fail "tarnwickd-linux --help"

# A machine with nothing but the C library: a root holding only the glibc files that ldd names.
if [ "$(id -u)" = 0 ] && command -v chroot >/dev/null; then
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  for lib in $(ldd "$exe" | grep -Eo '/[^ ]+'); do
    [[ $lib =~ $glibc || $(basename "$lib") =~ $glibc ]] || continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
  cp "$exe" "$root/tarnwickd-linux"
  out=$(chroot "$root" /tarnwickd-linux --version 2>&1) || fail "tarnwickd-linux does not run with glibc alone: $out"
  [ "$out" = "$("$build/murveld" --version)" ] || fail "tarnwickd-linux with glibc alone says '$out'"
fi

if ((failures)); then echo "$failures check(s) failed" >&2; exit 1; fi
echo "static build checks passed"
