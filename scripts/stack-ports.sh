#!/usr/bin/env bash
# Moves a laid-out stack to other ports while the panel is not running, with
# the edits the panel makes when its settings change a port, and checks that
# the stack's ports are free before the panel starts. Used by run.sh on every
# run after the first.
#
#   scripts/stack-ports.sh --program-dir PROGDIR [--apache-port N] [--mysql-port M]
#
#   --program-dir  the folder of the panel's executable, with the static.ini
#                  and dynamic.ini of the stack
#   --apache-port  --mysql-port   the new ports; a port not given stays
#
# A port that changes is written to httpd.conf (Listen, ServerName) or to
# my.cnf, the phpMyAdmin configuration and each php.ini, to dynamic.ini and
# to the panel's section of every site's settings.php. Nothing is changed
# while the panel or the server concerned runs. Then each port must be free,
# or held by the stack's own server (which the panel adopts when it starts);
# otherwise the script names the port and what holds it, and fails.
set -eEuo pipefail
trap 'echo "stack-ports: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
umask 022

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
templates=$(dirname "$here")/stack
me=stack-ports
# shellcheck source=stack-lib.sh
. "$here/stack-lib.sh"

prog_dir="" new_apache="" new_mysql=""
while [ $# -gt 0 ]; do
    opt=$1
    case $opt in
        -h|--help) sed -n '7,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        --*=*) val=${opt#*=}; opt=${opt%%=*}; shift ;;
        --*) [ $# -ge 2 ] || die "$opt needs a value"; val=$2; shift 2 ;;
        *) die "unexpected argument '$opt' (see --help)" ;;
    esac
    case $opt in
        --program-dir) prog_dir=$val ;;
        --apache-port) new_apache=$val ;;
        --mysql-port) new_mysql=$val ;;
        *) die "unknown option '$opt' (see --help)" ;;
    esac
done
[ -n "$prog_dir" ] || die "--program-dir is required"
prog_dir=$(realpath -m -- "$prog_dir")
S=$prog_dir/static.ini
D=$prog_dir/dynamic.ini
[ -f "$S" ] && [ -f "$D" ] || die "no static.ini and dynamic.ini in $prog_dir (lay the stack out first)"

static() { ini_get "$S" "$1" "$2" || die "static.ini has no $2 in [$1]"; }
install_dir=$(static common installDir)
site_dir=$(static common siteDir)
inst() { abs_path "$install_dir" "$(static "$1" "$2")"; }
apache_conf=$(inst apache configPath)
apache_pidfile=$(inst apache pidFile)
mysql_conf=$(inst mysql configPath)
mysql_pidfile=$(inst mysql pidFile)
pma_conf=$(abs_path "$site_dir" "$(static phpMyAdmin configPath)")

old_apache=$(ini_get "$D" services apachePort) || die "dynamic.ini has no apachePort in [services]"
old_mysql=$(ini_get "$D" services mysqlPort) || die "dynamic.ini has no mysqlPort in [services]"
new_apache=${new_apache:-$old_apache}
new_mysql=${new_mysql:-$old_mysql}
for p in "$new_apache" "$new_mysql"; do
    valid_port "$p" || die "ports must be numbers from 1 to 65535 (got '$p')"
done
[ "$new_apache" != "$new_mysql" ] || die "the Apache and MySQL ports must differ"

# own_server PIDFILE PORT: the stack's server named by its pid file holds
# PORT (a server left running by the panel, which adopts it again).
own_server() {
    local pid
    pid=$(pid_file_process "$1") || return 1
    port_holders "$2" | grep -qx "$pid"
}

# A running panel keeps the ports in memory and saves them at its exit, and
# a running server keeps its port: change nothing under either.
if [ "$new_apache" != "$old_apache" ] || [ "$new_mysql" != "$old_mysql" ]; then
    running=$(panel_pids "$prog_dir/orvpanel" | paste -sd ' ')
    [ -z "$running" ] || die "the panel is running (process $running): quit it before changing its ports"
    for pair in "$new_apache:$old_apache:$apache_pidfile:Apache" "$new_mysql:$old_mysql:$mysql_pidfile:MySQL"; do
        IFS=: read -r new old pidfile name <<< "$pair"
        [ "$new" != "$old" ] || continue
        ! pid_file_process "$pidfile" > /dev/null ||
            die "the stack's $name server is still running (process $(pid_file_process "$pidfile")): stop it in the panel before changing its port"
        [ -z "$(port_listeners "$new")" ] || die "$(describe_port "$new"): choose another $name port"
    done
fi

# settings_sections: the panel's section of every site's settings.php, as
# it refreshes them after a port change (sites whose file is missing are
# left alone, as the panel leaves them).
settings_sections() {
    local n=0 group host db dir url codebase file
    while group="sites/m_sites/$n" && host=$(ini_get "$D" "$group" host); do
        db=$(ini_get "$D" "$group" dbName || true)
        dir=$(ini_get "$D" "$group" drupalSiteDir || true)
        url=$(ini_get "$D" "$group" urlPath || true)
        codebase=$(ini_get "$D" "$group" codebaseDir || true)
        [ -n "$codebase" ] || codebase=$(abs_path "$site_dir" "$(static common drupalDir)")
        file=$codebase/sites/$dir/settings.php
        if [ -f "$file" ]; then
            php -n "$templates/lib/settings-section.php" "$file" "$host" "$new_apache" "$url" \
                "$new_mysql" "$db" || die "cannot update $file"
        fi
        n=$((n + 1))
    done
}

# set_service_port KEY PORT: the [services] entry of dynamic.ini.
set_service_port() {
    local text
    text=$(awk -v key="$1" -v port="$2" '
        { line = $0; cr = sub(/\r$/, "", line) }
        /^\[/ { in_services = (line == "[services]") }
        in_services && index(line, key "=") == 1 { $0 = key "=" port (cr ? "\r" : "") }
        { print }' "$D" && printf x) || die "cannot read $D"
    printf '%s' "${text%x}" | replace_file "$D" || die "cannot write $D"
}

# The panel's own patterns (the port edits of its settings), in its order.
if [ "$new_apache" != "$old_apache" ]; then
    edit_file "$apache_conf" -e "s/^[[:space:]]*Listen[[:space:]]+([0-9]+)/Listen $new_apache/" \
        -e "s/^[[:space:]]*ServerName[[:space:]]+([^:]+):([0-9]+)/ServerName \\1:$new_apache/" ||
        die "cannot update $apache_conf"
    set_service_port apachePort "$new_apache"
    echo "stack-ports: Apache port changed $old_apache -> $new_apache"
fi
if [ "$new_mysql" != "$old_mysql" ]; then
    edit_file "$mysql_conf" -e "s/^[[:space:]]*port[[:space:]]*=[[:space:]]*([0-9]+)/port=$new_mysql/" ||
        die "cannot update $mysql_conf"
    edit_file "$pma_conf" -e "s/\\['port'\\][[:space:]]*=[[:space:]]*'[0-9]+'/['port'] = '$new_mysql'/" ||
        die "cannot update $pma_conf"
    n=0
    while php_ini=$(ini_get "$S" "php/$n" configPath); do
        php_ini=$(abs_path "$install_dir" "$php_ini")
        edit_file "$php_ini" -e "s/^[[:space:]]*mysql\\.default_port[[:space:]]*=.*/mysql.default_port = $new_mysql/" ||
            die "cannot update $php_ini"
        n=$((n + 1))
    done
    set_service_port mysqlPort "$new_mysql"
    echo "stack-ports: MySQL port changed $old_mysql -> $new_mysql"
fi
if [ "$new_apache" != "$old_apache" ] || [ "$new_mysql" != "$old_mysql" ]; then
    settings_sections
fi

# Last, the ports the panel will start the servers on.
for pair in "$new_apache:$apache_pidfile:Apache" "$new_mysql:$mysql_pidfile:MySQL"; do
    IFS=: read -r port pidfile name <<< "$pair"
    [ -z "$(port_listeners "$port")" ] || own_server "$pidfile" "$port" ||
        die "$(describe_port "$port"): the panel could not start its $name server (choose another port with --${name,,}-port)"
done
echo "stack-ports: Apache port $new_apache, MySQL port $new_mysql"
