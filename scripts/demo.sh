#!/bin/bash
# Builds marlod, installs it into ./demo/prefix, lays a fresh demo site into
# ./demo/site and serves it on 127.0.0.1:2121 through systemd-socket-activate
# (one daemon process per connection, as under a real super-server).
# Run as root: the daemon changes its root into the site.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing_packages

demo="$PWD/demo"
port=2121
prefix="$demo/prefix"

# --- stop a previous demo and forget its site
if [ -f "$demo/launcher.pid" ]; then
  old=$(cat "$demo/launcher.pid")
  # Only our own launcher: it leads its own process group (setsid below),
  # which also holds the sessions it started.
  if grep -qs systemd-socket-activate "/proc/$old/cmdline"; then
    kill -TERM -- "-$old" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$old" 2>/dev/null || break; sleep 0.1; done
  fi
fi
if [ -f "$demo/marlod.conf" ]; then
  old_key=$(awk '$1 == "ipc_key" { print $2; exit }' "$demo/marlod.conf")
  [ -n "$old_key" ] && ipcrm -M "$old_key" 2>/dev/null || true
fi
rm -rf "$demo"
mkdir -p "$demo"

# --- build and install
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLOD_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build build/demo -j "$(nproc)"
cmake --install build/demo >/dev/null

# --- the site, with a first siteop account (allowed from this machine), the
# static shell that site scripts run with inside the root, the sample
site="$demo/site"
conf="$demo/marlod.conf"
# upload checker at /bin/post_check; explicit TLS with a self-signed
# certificate beside the configuration
"$prefix/bin/marlod-site" create "$site" --config "$conf" --siteop sysop:marlod --scripts --tls

# --- an upload area: /site/incoming, owned by the siteop (the daemon creates
# uploads with the user's own ids, so the directory must be theirs), counted as a statistics section of its
# own, with every upload below /site checked against the release's .sfv
read -r siteop_uid siteop_gid < <(awk -F: '$1 == "sysop" { print $3, $4 }' "$site/etc/passwd")
install -d -m 0755 "$site/site"
install -d -m 0755 -o "$siteop_uid" -g "$siteop_gid" "$site/site/incoming"
# The n-th stat_section line is section n: INCOMING goes right after
# DEFAULT, so it is section 1 and DEFAULT stays section 0.
sed -i '/^stat_section DEFAULT /a stat_section INCOMING /site/incoming/* no' "$conf"
echo 'post_check /bin/post_check /site/*' >> "$conf"
if ! grep -qx 'stat_section INCOMING /site/incoming/\* no' "$conf"; then
  echo "no 'stat_section DEFAULT' line in $conf to put the INCOMING section after" >&2
  exit 1
fi

# --- serve it
setsid systemd-socket-activate --inetd -a -l "127.0.0.1:$port" \
  "$prefix/sbin/marlod" -r "$demo/marlod.conf" -l -i -o -n 0 \
  >"$demo/launcher.log" 2>&1 </dev/null &
echo $! > "$demo/launcher.pid"
for _ in $(seq 50); do
  grep -qs "Listening on" "$demo/launcher.log" && break
  sleep 0.1
done
if ! grep -qs "Listening on" "$demo/launcher.log"; then
  echo "the demo server did not start:" >&2
  cat "$demo/launcher.log" >&2
  exit 1
fi

# --- a first release, made through the server itself so that it is in the
# directory log (SITE NEW lists it) and its totals grow with each upload
release=/site/incoming/Marlod.Demo.Release-MRL
if ! curl -sS --max-time 20 -o /dev/null --list-only --user sysop:marlod \
     -Q "MKD $release" "ftp://127.0.0.1:$port/"; then
  echo "the demo server did not make $release; stopping it" >&2
  kill -TERM -- "-$(cat "$demo/launcher.pid")" 2>/dev/null || true
  exit 1
fi

cat <<EOF

marlod demo site is up on 127.0.0.1:$port (site in $demo/site).
Connect with any FTP client as the siteop, sysop with password marlod (lftp
tries TLS on its own and refuses the self-signed certificate, so plain FTP
is asked for):
  curl -v ftp://sysop:marlod@127.0.0.1:$port/
  lftp -e 'set ftp:ssl-allow no' -u sysop,marlod -p $port 127.0.0.1
Upload into /site/incoming (or the release $release):
  curl -T somefile ftp://sysop:marlod@127.0.0.1:$port/site/incoming/
  lftp -u sysop,marlod -p $port 127.0.0.1 -e 'set ftp:ssl-allow no; put somefile -o site/incoming/somefile; bye'
Over explicit TLS (the certificate is self-signed, hence -k and no verification):
  curl --ssl-reqd -k ftp://sysop:marlod@127.0.0.1:$port/site/incoming/
  lftp -u sysop,marlod -p $port 127.0.0.1 -e 'set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:verify-certificate no; ls; bye'
Logs: $demo/site/ftp-data/logs/   Configuration: $demo/marlod.conf
Stop it with:  kill -TERM -- -\$(cat $demo/launcher.pid)
EOF
