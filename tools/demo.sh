#!/usr/bin/env bash
# Quick start: a working HTTP tunnel on this machine in one command.
#
#   bash tools/demo.sh                      # devrelay on 127.0.0.1:8640 + demo server + tunnel
#   bash tools/demo.sh --server HOST:PORT   # use that relay instead (also VARNOLINK_SERVER)
#
# Ctrl-C stops everything it started. When standard input is not a terminal it
# runs a self-check instead: one request through the tunnel, then it stops after
# DEMO_SECONDS seconds (default 10).
#
# Also read from the environment: VARNOLINK_BUILD_DIR (default build/),
# VARNOLINK_BIN and DEVRELAY_BIN (use these binaries, build nothing),
# DEMO_RELAY_PORT (default 8640), DEMO_INSPECT_PORT (default 4040).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VARNOLINK_BUILD_DIR:-$repo/build}"
relay_port="${DEMO_RELAY_PORT:-8640}"
inspect_port="${DEMO_INSPECT_PORT:-4040}"
server="${VARNOLINK_SERVER:-}"

usage() {
    sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
}

while [ $# -gt 0 ]; do
    case "$1" in
        --server) [ $# -ge 2 ] || { echo "demo: --server needs HOST:PORT" >&2; exit 2; }
                  server="$2"; shift 2 ;;
        --server=*) server="${1#--server=}"; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "demo: unknown argument '$1' (try --help)" >&2; exit 2 ;;
    esac
done

self_check=0
if [ ! -t 0 ]; then
    self_check=1
    seconds="${DEMO_SECONDS:-10}"
    case "$seconds" in ''|*[!0-9]*) echo "demo: DEMO_SECONDS must be a whole number" >&2; exit 2 ;; esac
fi

if [ -t 1 ]; then
    bold=$'\e[1m' dim=$'\e[2m' cyan=$'\e[96m' green=$'\e[92m' red=$'\e[91m' reset=$'\e[0m'
else
    bold='' dim='' cyan='' green='' red='' reset=''
fi
say() { printf '%s\n' "$*"; }
fail() { printf '%sdemo: %s%s\n' "$red" "$*" "$reset" >&2; exit 1; }

# --- binaries ---------------------------------------------------------------
varnolink="${VARNOLINK_BIN:-$build_dir/client/src/main/varnolink}"
devrelay="${DEVRELAY_BIN:-$build_dir/tools/devrelay/devrelay}"
if [ -z "${VARNOLINK_BIN:-}" ] || { [ -z "$server" ] && [ -z "${DEVRELAY_BIN:-}" ]; }; then
    [ -f "$build_dir/build.ninja" ] || [ -f "$build_dir/Makefile" ] ||
        fail "no build in $build_dir yet: run 'bash tools/setup.sh' first"
    say "${dim}Building varnolink and devrelay (incremental)...${reset}"
    cmake --build "$build_dir" --target varnolink devrelay >"${TMPDIR:-/tmp}/varnolink-demo-build.log" 2>&1 ||
        { cat "${TMPDIR:-/tmp}/varnolink-demo-build.log" >&2; fail "build failed (log above)"; }
fi
[ -x "$varnolink" ] || fail "$varnolink is missing"
command -v python3 >/dev/null || fail "python3 is needed for the demo web server"
command -v curl >/dev/null || fail "curl is needed"

# --- clean-up: everything started here is stopped by its process id ----------
work="$(mktemp -d "${TMPDIR:-/tmp}/varnolink-demo.XXXXXX")"
pids=()
# shellcheck disable=SC2317  # called by the traps
cleanup() {
    trap - EXIT INT TERM
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
# If this script is killed outright, the kernel still ends what it started.
guard=()
if command -v setpriv >/dev/null; then guard=(setpriv --pdeathsig TERM --); fi

# Waits up to $3 seconds for a line matching regex $2 in file $1 and prints
# the first capture group; gives up early when process $4 has ended.
wait_for() {
    local file="$1" regex="$2" limit="$3" pid="${4:-}" i
    for ((i = 0; i < limit * 10; i++)); do
        if [ -f "$file" ] && sed -nE "s#${regex}#\\1#p" "$file" | head -n1 | grep -q .; then
            sed -nE "s#${regex}#\\1#p" "$file" | head -n1
            return 0
        fi
        if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then return 1; fi
        sleep 0.1
    done
    return 1
}

# --- relay --------------------------------------------------------------------
relay_log="$work/devrelay.log"
if [ -z "$server" ]; then
    [ -x "$devrelay" ] || fail "$devrelay is missing"
    "${guard[@]}" "$devrelay" --port "$relay_port" >"$relay_log" 2>"$work/devrelay.err" &
    pids+=("$!")
    if ! wait_for "$relay_log" '^devrelay listening on (.*)$' 10 "${pids[-1]}" >/dev/null; then
        cat "$work/devrelay.err" >&2
        fail "the development relay did not start on 127.0.0.1:$relay_port (is something else using it? set DEMO_RELAY_PORT, or pass --server to use a running relay)"
    fi
    server="127.0.0.1:$relay_port"
    relay_text="devrelay on $server, started by this script"
else
    relay_text="$server (yours; no relay started here)"
fi

# --- demo web server ----------------------------------------------------------
site="$work/site"
mkdir -p "$site"
cat >"$site/index.html" <<'HTML'
<!doctype html>
<html><head><meta charset="utf-8"><title>varnolink demo</title></head>
<body><h1>Hello from varnolink!</h1>
<p>This page is served by a local web server on 127.0.0.1 and reached through the tunnel.</p>
</body></html>
HTML
"${guard[@]}" python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$site" >"$work/site.log" 2>&1 &
pids+=("$!")
local_port="$(wait_for "$work/site.log" '.*Serving HTTP on [^ ]+ port ([0-9]+).*' 10 "${pids[-1]}")" ||
    { cat "$work/site.log" >&2; fail "the demo web server did not start"; }

# --- explanation ----------------------------------------------------------------
rule="${cyan}$(printf '%.0s─' {1..64})${reset}"
say ""
say "$rule"
say "${bold}  varnolink quick start${reset}"
say "$rule"
say "  ${bold}Relay${reset}          $relay_text"
say "  ${bold}Local server${reset}   http://127.0.0.1:$local_port  (python3 -m http.server, one hello page)"
say "  ${bold}Tunnel${reset}         varnolink http $local_port --server $server"
say ""
say "  varnolink connects to the relay, which gives the tunnel a public address;"
say "  every request to that address is carried to the local server and back,"
say "  and shows up as one line in varnolink's traffic log below."
say ""
say "  ${bold}Inspector${reset}      http://127.0.0.1:$inspect_port  (in a browser: each request with its"
say "                 headers and body, and a Replay button)"
if [ "$self_check" -eq 0 ]; then
    say "  ${bold}Stop${reset}           Ctrl-C stops the tunnel, the local server and the relay."
fi
say "$rule"
say ""

# --- the tunnel ---------------------------------------------------------------
client_log="$work/varnolink.log"
tunnel_args=(http "$local_port" --server "$server" --inspect-port "$inspect_port")

# The public address: the devrelay's line when it runs here, else the banner's.
public_url() {
    if [ -f "$relay_log" ] && [ -s "$relay_log" ]; then
        wait_for "$relay_log" '^tunnel [^ ]+ ready at ([^ ]+) .*$' "$1" "${2:-}"
    else
        wait_for "$client_log" '.*Forwarding: +([^ ]+) +->.*' "$1" "${2:-}"
    fi
}

if [ "$self_check" -eq 1 ]; then
    NO_COLOR=1 "${guard[@]}" "$varnolink" "${tunnel_args[@]}" >"$client_log" 2>&1 &
    pids+=("$!")
    client_pid="${pids[-1]}"
    started=$SECONDS
    url="$(public_url 15 "$client_pid")" || { cat "$client_log" >&2; fail "the tunnel did not come up"; }
    say "Tunnel is up: $url -> http://127.0.0.1:$local_port"
    say "\$ curl $url/"
    answer="$(curl -sS --noproxy '*' --max-time 10 "$url/")" || fail "curl through the tunnel failed"
    say "$answer"
    rest=$((seconds - (SECONDS - started)))
    [ "$rest" -gt 0 ] && sleep "$rest"
    kill -0 "$client_pid" 2>/dev/null || { cat "$client_log" >&2; fail "varnolink ended early"; }
    say ""
    say "--- varnolink output ---"
    cat "$client_log"
    say "------------------------"
    grep -q "Hello from varnolink" <<<"$answer" || fail "unexpected answer through the tunnel"
    say "${green}demo: self-check passed${reset}"
    exit 0
fi

# Interactive: varnolink owns the terminal; once the address is known a helper
# prints how to reach it.
(
    if url="$(public_url 30)"; then
        printf '\n%s  Try it from another terminal:%s\n' "$bold" "$reset"
        printf '    curl %s/\n' "$url"
        printf '    curl -X POST -d "hello=tunnel" %s/submit\n' "$url"
        printf '  Inspector: http://127.0.0.1:%s     Ctrl-C stops everything.\n\n' "$inspect_port"
    fi
) &
pids+=("$!")

if [ -z "${NO_COLOR:-}" ] && [ -t 1 ]; then export CLICOLOR_FORCE=1; fi
# Waited for rather than run as the shell's foreground command, so that a
# SIGTERM to this script runs the clean-up at once; Ctrl-C reaches it directly.
"${guard[@]}" "$varnolink" "${tunnel_args[@]}" > >(tee "$client_log") 2>&1 &
pids+=("$!")
set +e
wait "${pids[-1]}"
status=$?
set -e
exit "$status"
