#!/bin/sh
# Runs a command with an https server on 127.0.0.1 whose self-signed certificate nobody
# trusts, its port in VARNOLINK_UNTRUSTED_TLS_PORT: a Windows test under Wine cannot start
# the Linux openssl itself. Usage: with-untrusted-tls-server.sh command args...
set -eu
dir="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$dir"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
openssl s_server -quiet -www -accept "127.0.0.1:$port" -cert "$dir/cert.pem" -key "$dir/key.pem" \
  </dev/null >/dev/null 2>&1 &
server=$!
i=0
until python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 250 ] || { echo "openssl s_server did not start" >&2; exit 1; }
  sleep 0.02
done
VARNOLINK_UNTRUSTED_TLS_PORT="$port" "$@"
