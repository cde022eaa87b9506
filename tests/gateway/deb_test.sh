#!/usr/bin/env bash
# The qvgate .deb: installs, its program starts with the packaged config, its unit passes
# systemd-analyze verify (where there is one), and dpkg -r / -P take it away again.
# Exit 77 (skipped) where dpkg cannot be used: not root, no dpkg, or a qvgate installed already.
set -uo pipefail
deb=$1
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
[ -f "$deb" ] || fail "no package at $deb (./dev package builds it)"
command -v dpkg >/dev/null || skip "no dpkg"
[ "$(id -u)" = 0 ] || skip "installing needs root"
dpkg -s qvgate >/dev/null 2>&1 && skip "a qvgate package is installed already; left alone"

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  dpkg -P qvgate >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

[ "$(dpkg-deb -f "$deb" Package)" = qvgate ] || fail "not a qvgate package"
dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
for f in /usr/bin/qvgate /etc/qvgate/qvgate.conf /lib/systemd/system/qvgate.service /usr/share/doc/qvgate/README.md; do
  [ -e "$f" ] || fail "$f not installed"
done
grep -q '^download_dir = /var/lib/qvgate$' /etc/qvgate/qvgate.conf || fail "the config does not download into the state folder"
grep -q '^# *allowed_clients' /etc/qvgate/qvgate.conf || fail "the config does not explain allowed_clients"
for key in DynamicUser=yes StateDirectory=qvgate ProtectSystem=strict ProtectHome=yes NoNewPrivileges=yes PrivateTmp=yes RestrictAddressFamilies=; do
  grep -q "^$key" /lib/systemd/system/qvgate.service || fail "the unit lacks $key"
done
if command -v systemd-analyze >/dev/null; then
  # Only the unit's own findings count: a container without systemd running may complain
  # about the machine.
  systemd-analyze verify /lib/systemd/system/qvgate.service >"$work/verify.log" 2>&1
  if grep -i 'qvgate' "$work/verify.log"; then fail "systemd-analyze verify"; fi
  echo "systemd-analyze verify: clean"
else
  echo "no systemd-analyze: the unit is not verified here"
fi

# The packaged config as it is, on a free port and a folder of the test's own (the service's
# port may be in use on a developer's machine).
sed -e 's|^listen_port = .*|listen_port = 0|' -e "s|^download_dir = .*|download_dir = $work/data|" \
    -e 's|^dht = .*|dht = off|' -e 's|^torrent_listen = .*|torrent_listen = 127.0.0.1:0|' \
    /etc/qvgate/qvgate.conf > "$work/qvgate.conf"
/usr/bin/qvgate -c "$work/qvgate.conf" >"$work/out.log" 2>"$work/err.log" &
pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^qvgate listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/err.log"; fail "the installed qvgate did not start"; }
code=$(python3 -c "import urllib.request,sys; print(urllib.request.urlopen('http://127.0.0.1:$port/status.json').status)")
[ "$code" = 200 ] || fail "status.json answered $code"
kill "$pid"; wait "$pid"; pid=

dpkg -r qvgate >/dev/null || fail "dpkg -r"
[ -e /usr/bin/qvgate ] && fail "dpkg -r left the program"
[ -e /lib/systemd/system/qvgate.service ] && fail "dpkg -r left the unit"
dpkg -P qvgate >/dev/null || fail "dpkg -P"
[ -e /etc/qvgate/qvgate.conf ] && fail "dpkg -P left the config"
echo "ok: installed, started on port $port, removed"
