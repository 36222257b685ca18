#!/usr/bin/env bash
# Starts InspIRCd 3 (Debian: inspircd) on 127.0.0.1 as a real IRC peer for the
# chat transport tests, with a plain listener and a TLS (GnuTLS) listener whose
# certificate comes from a throwaway CA made here (DIR/ca.pem).
# Prints "IRCD_PID=... PORT=... TLS_PORT=... CA_FILE=... DIR=..." once both ports accept.
# usage: start-ircd.sh [--dir DIR] [--port 6667] [--tls-port 6697] [--pingfreq SECONDS]
set -euo pipefail
DIR=${TMPDIR:-/tmp}/ircd-peer; PORT=6667; TLS_PORT=6697; PINGFREQ=120
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) DIR="$2"; shift 2;; --port) PORT="$2"; shift 2;; --tls-port) TLS_PORT="$2"; shift 2;;
    --pingfreq) PINGFREQ="$2"; shift 2;;
    *) echo "unknown arg $1" >&2; exit 2;;
  esac
done
command -v inspircd >/dev/null || { echo "apt-get install -y --no-install-recommends inspircd" >&2; exit 1; }
rm -rf "$DIR"; mkdir -p "$DIR"
echo "Test IRC server" > "$DIR/motd.txt"

# The throwaway CA and the server's leaf for 127.0.0.1 and localhost.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Corvane IRC test CA" \
  -keyout "$DIR/ca.key" -out "$DIR/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout "$DIR/key.pem" -out "$DIR/leaf.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n' > "$DIR/leaf.ext"
openssl x509 -req -in "$DIR/leaf.csr" -CA "$DIR/ca.pem" -CAkey "$DIR/ca.key" -CAcreateserial -days 2 \
  -extfile "$DIR/leaf.ext" -out "$DIR/cert.pem" 2>/dev/null

cat > "$DIR/inspircd.conf" <<EOF
<server name="irc.test.local" description="Test IRC server" network="TestNet" id="001">
<admin name="test" nick="test" email="test@localhost">
<module name="ssl_gnutls">
<sslprofile name="tls" provider="gnutls" certfile="$DIR/cert.pem" keyfile="$DIR/key.pem" dhfile="" cafile="" crlfile=""
            hash="sha256" priority="NORMAL" requestclientcert="no">
<bind address="127.0.0.1" port="$PORT" type="clients">
<bind address="127.0.0.1" port="$TLS_PORT" type="clients" sslprofile="tls">
<connect name="main" allow="127.0.0.1"
         maxchans="100" timeout="20" pingfreq="$PINGFREQ"
         hardsendq="4M" softsendq="1M" recvq="1M"
         threshold="1000000" commandrate="1000000" fakelag="no"
         localmax="1000" globalmax="1000" maxconnwarn="no"
         resolvehostnames="no" useident="no" usednsbl="no" limit="5000">
<files motd="$DIR/motd.txt">
<dns server="127.0.0.1" timeout="1">
<pid file="$DIR/inspircd.pid">
<log method="file" type="* -USERINPUT -USEROUTPUT" level="default" target="$DIR/inspircd.log">
<options prefixquit="Quit: " syntaxhints="no" announcets="yes" hostintopic="yes" pingwarning="15" exemptchanops="">
<security hideserver="" userstats="Pu" customversion="" flatlinks="no" hidesplits="no" hideulines="no" hidebans="no" maxtargets="20">
<performance quietbursts="yes" softlimit="1024" somaxconn="128" netbuffersize="10240">
<whowas groupsize="10" maxgroups="100000" maxkeep="3d">
<limits maxnick="30" maxchan="64" maxmodes="20" maxident="30" maxhost="64" maxquit="255" maxtopic="307" maxkick="255" maxreal="128" maxaway="200">
<module name="cap">
<module name="ircv3">
<ircv3 accountnotify="yes" awaynotify="yes" extendedjoin="yes">
<module name="ircv3_ctctags">
<ctctags allowclientonlytags="yes">
<module name="ircv3_msgid">
<module name="ircv3_servertime">
<module name="ircv3_echomessage">
<module name="ircv3_capnotify">
EOF
T0=$(date +%s%N)
inspircd --config "$DIR/inspircd.conf" --nofork --runasroot >"$DIR/stdout.log" 2>&1 </dev/null &
PID=$!
echo "$PID" > "$DIR/ircd.pid"
for _ in $(seq 1 200); do
  kill -0 "$PID" 2>/dev/null || { echo "inspircd exited:" >&2; cat "$DIR/stdout.log" >&2; exit 1; }
  if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$TLS_PORT") 2>/dev/null; then
    echo "IRCD_PID=$PID PORT=$PORT TLS_PORT=$TLS_PORT CA_FILE=$DIR/ca.pem DIR=$DIR STARTUP_MS=$(( ($(date +%s%N) - T0) / 1000000 ))"
    exit 0
  fi
  sleep 0.05
done
echo "inspircd ports $PORT/$TLS_PORT not open" >&2; cat "$DIR/stdout.log" >&2; kill "$PID"; exit 1
