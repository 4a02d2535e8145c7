#!/usr/bin/env bash
# The Debian package as a user gets it:
#
#   bash tests/package/install_test.sh DIR VERSION
#
# DIR holds kestrel-explorer_VERSION_ARCH.deb (bash scripts/package.sh DIR).
# Checks its control fields, its files, its changelog and that apt can find
# every dependency in the Debian archive; installs it with apt-get, then runs
# /usr/bin/kestrel-explorer in an empty folder with an empty HOME and a bare
# environment: `demo`, the export command the demo prints (every table there
# with the rows the demo listed) and the window under Xvfb (its background
# picture drawn). At the end, passed or not, the package is purged with
# whatever apt brought in for it, and the list of installed packages must be
# as it was. Needs root, apt, sqlite3, xvfb-run and python3.
set -euo pipefail

dir=$(realpath -- "$1")
version=$2
explorer=/usr/bin/kestrel-explorer

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "installing a package needs root (the CI runs as root; elsewhere configure with -DKESTREL_TEST_PACKAGE=OFF)"
arch=$(dpkg --print-architecture)
deb=$dir/kestrel-explorer_${version}_${arch}.deb
[ -f "$deb" ] || fail "no package $deb"

echo "== control fields of $(basename "$deb")"
field() { dpkg-deb --field "$deb" "$1"; }
for expected in "Package=kestrel-explorer" "Version=$version" "Architecture=$arch" "Section=database" \
  "Priority=optional"; do
  name=${expected%%=*}
  [ "$(field "$name")" = "${expected#*=}" ] || fail "$name is '$(field "$name")', not '${expected#*=}'"
done
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | wc -l)" -gt 1 ] || fail "no long description: $(field Description)"
depends=$(field Depends)
echo "Depends: $depends"
# Every library the program is linked with, as dpkg-shlibdeps names its package.
dependency_names=$(tr ',|' '\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g')
for package in libc6 libstdc++6 libglib2.0-0 libsqlite3-0 libmdb3 libqt6core6 libqt6gui6 libqt6widgets6; do
  grep -qxF "$package" <<<"$dependency_names" || fail "Depends lacks $package"
done

echo "== files"
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)
expected_files="-rw-r--r-- root/root ./usr/share/doc/kestrel-explorer/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/kestrel-explorer/copyright
-rw-r--r-- root/root ./usr/share/man/man1/kestrel-explorer.1.gz
-rwxr-xr-x root/root ./usr/bin/kestrel-explorer"
[ "$files" = "$(sort <<<"$expected_files")" ] || fail "the package holds
$files
and not
$expected_files"

# The changelog's newest entry is this version's.
top=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/kestrel-explorer/changelog.gz | gzip -dc | head -n 1)
[[ $top == "kestrel-explorer ($version) "* ]] || fail "the changelog starts with '$top', not an entry for $version"

echo "== dependencies in the archive"
# Each dependency (or one of its alternatives) at a version that one of apt's
# sources offers: what a fresh Debian machine would download, not what this
# one happens to have installed.
apt-cache madison libc6 | grep -q ' Packages$' || apt-get update -qq
IFS=',' read -ra dependencies <<<"$depends"
for dependency in "${dependencies[@]}"; do
  found=
  IFS='|' read -ra alternatives <<<"$dependency"
  for alternative in "${alternatives[@]}"; do
    name=$(awk '{ print $1 }' <<<"$alternative")
    # "(>= 2.34)" gives relation ">=" and wanted "2.34"; neither when unversioned.
    read -r relation wanted < <(sed -n 's/.*(\(.*\)).*/\1/p' <<<"$alternative") || true
    while read -r offered; do
      if [ -z "$relation" ] || dpkg --compare-versions "$offered" "$relation" "$wanted"; then
        found="$name $offered"
        break
      fi
    done < <(apt-cache madison "$name" | awk -F' [|] ' '$3 ~ / Packages$/ { print $2 }')
    [ -z "$found" ] || break
  done
  [ -n "$found" ] || fail "no source of apt offers '$dependency'"
  echo "  $dependency: $found"
done

# One run at a time on a machine: a second one waits here for the first to
# purge its package.
exec 9>/run/lock/kestrel-explorer-package-test
flock -w 300 9 || fail "another run of this test holds /run/lock/kestrel-explorer-package-test"

# The machine as it is, to be restored.
installed_now() { dpkg-query -W -f='${db:Status-Status} ${Package}:${Architecture} ${Version}\n' 2>/dev/null || true; }
state=$(installed_now | sort)
status_of_package=$(dpkg-query -W -f='${db:Status-Status}' kestrel-explorer 2>/dev/null || true)
case $status_of_package in
  "" | not-installed) ;;
  *) fail "kestrel-explorer is $status_of_package on this machine already; purge it first (apt-get purge kestrel-explorer)" ;;
esac
[ ! -e "$explorer" ] || fail "$explorer exists, from no package; remove it first"

work=$(mktemp -d)
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  echo "== removing the package"
  export DEBIAN_FRONTEND=noninteractive
  local added
  added=$(comm -13 <(awk '$1 == "installed" { print $2 }' <<<"$state" | sort) \
    <(installed_now | awk '$1 == "installed" { print $2 }' | sort))
  if [ -n "$added" ]; then
    # shellcheck disable=SC2086  # one package a word
    apt-get purge -y -qq -o DPkg::Lock::Timeout=300 $added >/dev/null || status=1
  fi
  local now
  now=$(installed_now | sort)
  if [ "$now" != "$state" ]; then
    echo "FAIL: the installed packages differ from those before the test:" >&2
    diff <(echo "$state") <(echo "$now") >&2 || true
    status=1
  fi
  if [ -e "$explorer" ]; then
    echo "FAIL: $explorer is still there" >&2
    status=1
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== apt-get install $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "$deb" >/dev/null ||
  fail "apt-get install ended with $?"
[ "$(dpkg-query -S "$explorer")" = "kestrel-explorer: $explorer" ] || fail "$explorer is not the package's"

# Runs a command in the empty folder with the empty HOME and nothing of this
# shell's environment.
mkdir "$work/run" "$work/home"
bare() { (cd "$work/run" && exec 9>&- && env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"); }

[ "$(bare "$explorer" --version)" = "kestrel-explorer $version" ] || fail "--version: $(bare "$explorer" --version)"

echo "== kestrel-explorer demo demo"
written=$(bare "$explorer" demo demo) || fail "demo ended with $?"
echo "$written"
# "  PARTS_MASTER    2000 rows" per table, then the export command last.
tables=$(sed -n 's/^  \([A-Z_][A-Z_0-9]*\) *\([0-9][0-9]*\) rows$/\1 \2/p' <<<"$written")
[ -n "$tables" ] || fail "the demo listed no tables"
command=$(tail -n 1 <<<"$written")
[[ $command == "kestrel-explorer "*" --target "* ]] || fail "the demo's last line is no export command: $command"
target=$(realpath "$work/run/demo")/demo.db

echo "== /usr/bin/$command"
bare bash -c "exec /usr/bin/$command" || fail "the export ended with $?"
[ -f "$target" ] || fail "no target $target"
while read -r table rows; do
  got=$(sqlite3 "$target" "SELECT count(*) FROM \"$table\"") || fail "the target has no table $table"
  [ "$got" = "$rows" ] || fail "$table holds $got rows, the demo listed $rows"
done <<<"$tables"
echo "the target holds every table with the rows the demo listed"

echo "== the window under Xvfb"
config=("--config" "$work/run/demo/tyrCatalog.ini" "--home" "$work/run/demo/home" "--unc-root" "$work/run/demo/unc")
mkdir -m 700 "$work/runtime"
bare xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" "$explorer" "${config[@]}" gui --screenshot "$work/window.png" ||
  fail "the window ended with $?"
# The lower right of the window shows the background picture (a compiled-in
# resource, a JPEG read by Qt's image plugin); without it the area is one
# plain colour.
/usr/bin/python3 - "$work/window.png" <<'EOF' || fail "the window's picture is not drawn"
import struct, sys, zlib

data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
pos, idat = 8, b""
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
assert depth == 8 and colour in (2, 6) and interlace == 0, f"PNG layout {depth}/{colour}/{interlace}"
step = 3 if colour == 2 else 4
stride = width * step
raw = zlib.decompress(idat)
rows, previous = [], bytearray(stride)
for y in range(height):
    kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - step] if i >= step else 0
        b = previous[i]
        c = previous[i - step] if i >= step else 0
        if kind == 1:
            line[i] = (line[i] + a) & 255
        elif kind == 2:
            line[i] = (line[i] + b) & 255
        elif kind == 3:
            line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(bytes(line))
    previous = line
colours = {rows[y][x * step:x * step + 3]
           for y in range(height // 2, height * 9 // 10) for x in range(width // 2, width * 19 // 20)}
print(f"{width}x{height}, {len(colours)} colours in the lower right")
sys.exit(0 if len(colours) > 20 else 1)
EOF

echo "PASS"
