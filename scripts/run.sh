#!/usr/bin/env bash
# Builds the control panel and runs it on a stack of its own:
#   scripts/run.sh [--apache-port N] [--mysql-port M]
# The first run lays out the stack in run/stack (Apache, MariaDB, two PHP
# entries, a default site) from Debian's packages, with static.ini and
# dynamic.ini beside the program in run/. Later runs reuse it. The panel
# needs root rights (it writes /etc/hosts and binds the stack's ports), so
# the program is started through sudo when this script is not run as root.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
apache_port=8082
mysql_port=33066
while [ $# -gt 0 ]; do
  case "$1" in
    --apache-port) apache_port=$2; shift 2 ;;
    --mysql-port) mysql_port=$2; shift 2 ;;
    *) echo "usage: scripts/run.sh [--apache-port N] [--mysql-port M]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
cmake -S "$root" -B "$root/build-run" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-run" -j "$(nproc)" --target orvpanel

mkdir -p "$root/run"
cp "$root/build-run/src/ui/orvpanel" "$root/run/orvpanel"
if [ ! -f "$root/run/static.ini" ]; then
  scripts/make-stack.sh --dir "$root/run/stack" --program-dir "$root/run" \
    --apache-port "$apache_port" --mysql-port "$mysql_port"
fi

if [ "$(id -u)" -eq 0 ]; then
  exec "$root/run/orvpanel"
else
  exec sudo --preserve-env=DISPLAY,XAUTHORITY "$root/run/orvpanel"
fi
