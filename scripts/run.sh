#!/usr/bin/env bash
# Builds the control panel and runs it, as root, on a stack of its own:
#
#   scripts/run.sh [--dir DIR] [--apache-port N] [--mysql-port M]
#
#   --dir          where the panel and its stack live (default
#                  /var/lib/orvpanel): the program with its static.ini and
#                  dynamic.ini in DIR, the stack in DIR/stack
#   --apache-port  --mysql-port   the servers' ports (first run: 8082 and
#                  33066 unless given; later runs: the ports the stack has,
#                  moved when given)
#
# The first run lays the stack out (Apache, MariaDB, two PHP entries,
# phpMyAdmin, a default site) from Debian's packages; later runs keep it and
# its sites. Before anything starts, both ports must be free (or held by the
# stack's own servers, which the panel adopts). The panel needs root rights
# (it writes /etc/hosts and binds the stack's ports): started by another
# user, this script uses sudo (or pkexec) for the steps that need them, and
# the panel's window comes up on that user's display. Without a display the
# panel runs on a virtual one of its own (Xvfb) that admits only the clients
# that hold its key (a fresh one in a file that only this script's user and
# root can read), and the script says how to take a screenshot of it.
#
# Ending this script (Ctrl+C, kill, or SIGTERM to its process group as
# timeout and systemd send it) ends the panel as its window's close does:
# the signal is handed to the panel, and the script waits for it (at most
# 60 seconds) before it ends the virtual display. Under pkexec the script
# cannot signal the panel, which then runs as root.
#
# ORV_RUN_PROGRAM=PATH runs a program that is already built (with the
# packages it needs installed) instead of installing and building one.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
me=run.sh
# shellcheck source=stack-lib.sh
. "$here/stack-lib.sh"

usage() { sed -n '4,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

dir=/var/lib/orvpanel apache_port="" mysql_port=""
while [ $# -gt 0 ]; do
    opt=$1
    case $opt in
        -h|--help) usage; exit 0 ;;
        --*=*) val=${opt#*=}; opt=${opt%%=*}; shift ;;
        --*) [ $# -ge 2 ] || die "$opt needs a value"; val=$2; shift 2 ;;
        *) usage >&2; exit 2 ;;
    esac
    case $opt in
        --dir) dir=$val ;;
        --apache-port) apache_port=$val ;;
        --mysql-port) mysql_port=$val ;;
        *) usage >&2; exit 2 ;;
    esac
done
for p in $apache_port $mysql_port; do
    valid_port "$p" || die "ports must be numbers from 1 to 65535 (got '$p')"
done
dir=$(realpath -m -- "$dir")
stack=$dir/stack
program=$dir/orvpanel

# as_root COMMAND...: the command with root rights. sudo keeps SUDO_UID and
# SUDO_USER, pkexec sets PKEXEC_UID: the panel finds the desktop user by them.
if [ "$(id -u)" -eq 0 ]; then
    as_root() { "$@"; }
elif command -v sudo > /dev/null; then
    as_root() { sudo -- "$@"; }
elif command -v pkexec > /dev/null; then
    as_root() { pkexec "$@"; }
else
    die "the panel needs root rights: run this script as root, or install sudo"
fi

built=${ORV_RUN_PROGRAM:-}
if [ -z "$built" ]; then
    "$here/install-deps.sh"
    cmake -S "$root" -B "$root/build-run" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF > /dev/null
    cmake --build "$root/build-run" -j "$(nproc)" --target orvpanel
    built=$root/build-run/src/ui/orvpanel
fi
[ -x "$built" ] || die "no program at $built"

running=$(panel_pids "$program" | paste -sd ' ')
if [ -n "$running" ]; then
    [ -z "$apache_port$mysql_port" ] ||
        die "the panel is already running (process $running): quit it before changing its ports"
    echo "$me: the panel is already running (process $running)"
    exit 0
fi

if [ ! -f "$dir/static.ini" ]; then
    as_root mkdir -p "$dir"
    as_root bash "$here/make-stack.sh" --dir "$stack" --program-dir "$dir" \
        --apache-port "${apache_port:-8082}" --mysql-port "${mysql_port:-33066}"
else
    # The ports given now, or else those the stack has; both must be free.
    as_root bash "$here/stack-ports.sh" --program-dir "$dir" \
        ${apache_port:+--apache-port "$apache_port"} ${mysql_port:+--mysql-port "$mysql_port"}
fi
as_root install -m 0755 "$built" "$program"
echo "$me: the stack is in $stack (the panel's log: $stack/piscript.log);" \
     "the program with its static.ini and dynamic.ini is in $dir"

xvfb_pid="" xvfb_auth_dir="" panel_pid="" panel_runner=""
stop_xvfb() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2> /dev/null || true
        wait "$xvfb_pid" 2> /dev/null || true
        xvfb_pid=""
    fi
    [ -z "$xvfb_auth_dir" ] || rm -rf -- "$xvfb_auth_dir"
    xvfb_auth_dir=""
}
trap stop_xvfb EXIT

# running PID: the process has not ended (a zombie has). /proc, not kill -0:
# the panel may run as root under another user's script.
running() {
    local st
    st=$(cat "/proc/$1/stat" 2> /dev/null) || return 1
    st=${st##*) }
    [ "${st%% *}" != Z ]
}

# hand_over SIGNAL: a signal that ends this script ends the panel first, as
# its window's close does (the panel stops the stack when its settings ask
# for it, which may take half a minute), and only then the display under
# its window. sudo passes the signal on to the panel; a panel started
# through pkexec runs as root and cannot be signalled from here.
hand_over() {
    trap '' INT TERM HUP
    local rc=0 waited=0
    if [ -n "$panel_pid" ] && running "$panel_pid"; then
        # The terminal may be gone (SIGHUP): a failed message ends nothing.
        if [ "$panel_runner" = pkexec ]; then
            echo "$me: the panel runs as root through pkexec: this script cannot pass $1 on to it;" \
                 "close its window to end it" >&2 || true
        else
            kill -s "$1" "$panel_pid" 2> /dev/null || true
            echo "$me: $1 passed on to the panel; waiting for it to end (at most 60 seconds)" >&2 || true
        fi
        while running "$panel_pid" && [ "$waited" -lt 600 ]; do
            sleep 0.1
            waited=$((waited + 1))
        done
    fi
    if [ -n "$panel_pid" ] && ! running "$panel_pid"; then
        wait "$panel_pid" 2> /dev/null || rc=$?
    else
        rc=$((128 + $(kill -l "$1")))
    fi
    stop_xvfb
    exit "$rc"
}
for sig in INT TERM HUP; do
    # shellcheck disable=SC2064
    trap "hand_over $sig" "$sig"
done

if [ -n "${DISPLAY:-}" ]; then
    # The window goes to the desktop's display, with the desktop user's key
    # to it (which root may read).
    if [ -z "${XAUTHORITY:-}" ]; then
        home=$HOME
        [ -z "${SUDO_USER:-}" ] || home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
        [ ! -f "$home/.Xauthority" ] || export XAUTHORITY=$home/.Xauthority
    fi
else
    # A display of our own, in its own session so that Ctrl+C in this
    # terminal reaches the panel (which closes) but not the display under
    # its window. Its clients must show a fresh key, kept in a file that
    # only this script's user (and root) can read: any other local user
    # could otherwise drive the root panel's window. The key never stands
    # on a command line (other users can read those); the server takes
    # every key of its file, whatever display the entry names.
    xvfb_auth_dir=$(mktemp -d)
    xvfb_auth=$xvfb_auth_dir/Xauthority
    xvfb_key=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    [ ${#xvfb_key} -eq 32 ] || die "no random key for the virtual display"
    # Made empty first: xauth says a missing file "does not exist".
    (umask 077 && : > "$xvfb_auth" && echo "add :0 . $xvfb_key" | xauth -q -f "$xvfb_auth" source -) ||
        die "cannot write the virtual display's key"
    # Xvfb writes the display number once it accepts clients.
    numfile=$(mktemp)
    setsid Xvfb -displayfd 3 -nolisten tcp -auth "$xvfb_auth" -screen 0 1280x1024x24 \
        3> "$numfile" > /dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ ! -s "$numfile" ] || break
        kill -0 "$xvfb_pid" 2> /dev/null || die "Xvfb did not start"
        sleep 0.1
    done
    num=$(tr -dc '0-9' < "$numfile")
    rm -f "$numfile"
    [ -n "$num" ] || die "Xvfb did not tell its display number within 10 seconds"
    export DISPLAY=:$num
    # The clients' entry names the display the server turned out to have.
    (umask 077 && echo "add $DISPLAY . $xvfb_key" | xauth -q -f "$xvfb_auth" source -) ||
        die "cannot write the virtual display's key"
    unset xvfb_key
    export XAUTHORITY=$xvfb_auth
    echo "$me: no display: the panel runs on the virtual display $DISPLAY," \
         "which admits the holders of its key in $XAUTHORITY alone."
    [ -z "${SUDO_USER:-}" ] ||
        echo "$me: (sudo passes no display: run this script as $SUDO_USER to use that user's display)"
    echo "$me: take a screenshot with:  XAUTHORITY=$XAUTHORITY import -window root -display $DISPLAY shot.png"
fi

env_args=("DISPLAY=$DISPLAY")
[ -z "${XAUTHORITY:-}" ] || env_args+=("XAUTHORITY=$XAUTHORITY")
# In the background, waited for: bash runs a trap only once a foreground
# command has ended, and the traps above must run while the panel does.
if [ "$(id -u)" -eq 0 ]; then
    env "${env_args[@]}" "$program" &
elif command -v sudo > /dev/null; then
    sudo --preserve-env=DISPLAY,XAUTHORITY -- "$program" &
    panel_runner=sudo
else
    # pkexec clears the environment: the display is passed by name.
    pkexec env "${env_args[@]}" "$program" &
    panel_runner=pkexec
fi
panel_pid=$!
rc=0
wait "$panel_pid" || rc=$?
exit $rc
