#!/usr/bin/env bash
# A stack laid out by an ordinary user ("nobody"), in a folder whose path is
# longer than a socket's name may be, then run as the panel runs it: as
# root, with the panel's command lines. MariaDB runs as that user and is
# stopped by the panel's administration command; Apache's children run as
# www-data and write the sessions (phpMyAdmin's login) and the site's files.
# Then the stack moves to other ports with scripts/stack-ports.sh, as the
# run command moves it, which refuses while a server or the panel runs or
# when a port is taken, and the servers serve on the new ports.
# No pipefail, as in check_stack.sh.
set -u

. "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
[ "$(id -u)" -eq 0 ] || fatal "this check runs as root (it lays out as another user and starts the servers as the panel does)"
make_work
read -r apache_port mysql_port apache_port2 mysql_port2 taken_port < <(free_ports 5)
[ -n "${taken_port:-}" ] || fatal "could not find free ports"

user=nobody
group=$(id -gn "$user")
# Each folder of the long path is the user's: they lay out where they may.
deep=$work/$(printf 'd%.0s' {1..60})/$(printf 'e%.0s' {1..60})
mkdir -p "$deep"
chmod 755 "$(dirname "$deep")" "$deep"
chown "$user:$group" "$deep"
stack=$deep/stack
prog=$deep/prog
as_user() { setpriv --reuid="$user" --regid="$group" --clear-groups "$@"; }

# --- Layout as the user -----------------------------------------------------------
if ! as_user bash "$repo/scripts/make-stack.sh" --dir "$stack" --program-dir "$prog" \
        --apache-port "$apache_port" --mysql-port "$mysql_port" > "$out/make-stack.log" 2>&1; then
    cat "$out/make-stack.log"
    fatal "make-stack.sh failed as $user"
fi
ok "make-stack.sh laid out a stack as $user"
check "the server's socket would lie deeper than a socket name may reach (107 bytes)" \
    test "${#stack}" -gt 107
check "everything in the stack belongs to $user" eval '[ -z "$(find "$stack" "$prog" ! -user "$user")" ]'
load_stack "$prog"

# --- As the panel runs it ------------------------------------------------------------
start_mysqld "$mysql_port"
ok "mariadbd started by root from the user's layout"
check "mariadbd runs as $user" test "$(ps -o user= -p "$mysqld_pid")" = "$user"

start_apache "$apache_port" "$php_exe0" -D "$php_id0"
check "Apache's children run as www-data" apache_children_are www-data
page=$(fetch "$apache_port" localhost /)
check "the default site's page reaches its database" has_line "$page" "Database: OK drupal (users: 1)"
printf '<?php\necho file_put_contents(__DIR__ . "/sites/default/files/probe.txt", "x") === 1 ? "written" : "refused";\n' \
    > "$default_codebase/orv-write.php"
check "PHP writes to the default site's files folder" test "$(fetch "$apache_port" localhost /orv-write.php)" = written
check "phpMyAdmin logs root in (its session is written) and lists the site's database" \
    eval 'pma_databases "$apache_port" > "$out/pma.txt" && grep -qx drupal "$out/pma.txt"'
stop_apache "$apache_port"

# --- Port changes ------------------------------------------------------------------------
files=("$apache_conf" "$mysql_conf" "$pma_conf" "$php_ini0" "$php_ini1" "$D" "$default_codebase/sites/default/settings.php")
fingerprint() { md5sum "${files[@]}"; }
before=$(fingerprint)
ports() { bash "$repo/scripts/stack-ports.sh" --program-dir "$prog" "$@" > "$out/ports.log" 2>&1; }
refused() { local what=$1; shift; ! ports "$@" && grep -qF -- "$what" "$out/ports.log" && [ "$(fingerprint)" = "$before" ]; }

check "a port change is refused while the server concerned runs, and changes nothing" \
    refused "the stack's MySQL server is still running (process $mysqld_pid)" --mysql-port "$mysql_port2"
stop_mysqld

# holder PORT: a process of another program listening on PORT ($holder_pid).
holder() {
    local t
    php -n -r '$s = stream_socket_server("tcp://127.0.0.1:" . $argv[1]); sleep(60);' "$1" &
    holder_pid=$!
    t=$(now_ms)
    until port_open "$1"; do
        alive "$holder_pid" && [ $(( $(now_ms) - t )) -lt 10000 ] || fatal "no process could listen on port $1"
        sleep 0.01
    done
}
holder "$taken_port"
check "a port change to a taken port is refused, names what holds it and changes nothing" \
    refused "port $taken_port is already in use by php (process $holder_pid)" --apache-port "$taken_port"

cp /bin/sleep "$prog/orvpanel"
"$prog/orvpanel" 60 &
panel=$!
check "a port change is refused while the panel runs, and changes nothing" \
    refused "the panel is running (process $panel)" --apache-port "$apache_port2"
kill "$panel"
wait "$panel" 2>/dev/null
rm -f "$prog/orvpanel"

check "stack-ports.sh moves both ports" \
    eval 'ports --apache-port "$apache_port2" --mysql-port "$mysql_port2" || { cat "$out/ports.log"; false; }'
count() { grep -Ec "$1" "$2"; }
check "httpd.conf listens on the new Apache port" test \
    "$(count "^Listen $apache_port2\$" "$apache_conf")$(count "^ServerName localhost:$apache_port2\$" "$apache_conf")$(count "$apache_port\$" "$apache_conf")" = 110
check "my.cnf has the new MySQL port in both its port lines" test "$(count "^port=$mysql_port2\$" "$mysql_conf")" -eq 2
check "phpMyAdmin's configuration and each php.ini have the new MySQL port" test \
    "$(count "\['port'\] = '$mysql_port2';\$" "$pma_conf")$(count "^mysql\.default_port = $mysql_port2\$" "$php_ini0")$(count "^mysql\.default_port = $mysql_port2\$" "$php_ini1")" = 111
check "dynamic.ini holds both new ports" test \
    "$(ini_get "$D" services apachePort)/$(ini_get "$D" services mysqlPort)" = "$apache_port2/$mysql_port2"
check "the edited files keep their owner and mode" eval \
    '[ -z "$(find "${files[@]}" ! -user "$user")" ] && [ "$(stat -c %a "$mysql_conf" "$D" | sort -u)" = 644 ]'

start_mysqld "$mysql_port2"
start_apache "$apache_port2" "$php_exe0" -D "$php_id0"
page=$(fetch "$apache_port2" localhost /)
check "on the new ports the site's base URL and database follow" eval \
    'has_line "$page" "Base URL: http://localhost:$apache_port2" && has_line "$page" "Database: OK drupal (users: 1)"'
check "on the new ports phpMyAdmin logs in and lists the site's database" \
    eval 'pma_databases "$apache_port2" > "$out/pma.txt" && grep -qx drupal "$out/pma.txt"'
before=$(fingerprint)
check "with the stack's own servers on its ports, the check before a start passes" ports
check "a port the stack's own server holds is no change" test "$(fingerprint)" = "$before"
stop_apache "$apache_port2"
stop_mysqld

# A foreign process on the stack's port: reported before the panel starts.
kill "$holder_pid"
wait "$holder_pid" 2>/dev/null
holder "$mysql_port2"
check "the check before a start names a port that another process holds" \
    refused "port $mysql_port2 is already in use by php (process $holder_pid)"
kill "$holder_pid"
wait "$holder_pid" 2>/dev/null

finish
