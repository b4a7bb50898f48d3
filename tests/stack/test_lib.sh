# Shared part of the stack checks (tests/stack/check_*.sh): result lines in
# the form "ok - ..." / "not ok - ...", process and port helpers, the paths
# of a laid-out stack read from its static.ini, and the servers started and
# stopped with the panel's command lines. Sourced, not run; the sourcing
# script calls make_work first and ends with finish.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok - $*"; }
fail() { failed=$((failed + 1)); echo "not ok - $*"; }
# check DESCRIPTION COMMAND...: one result line for the command's status.
check() {
    local what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}
fatal() {
    fail "$*"
    echo "$passed passed, $failed failed"
    exit 1
}
# finish: the closing line, and the exit status of the whole check.
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# State of a process ("R", "S", "Z", ...), nothing when it is gone.
proc_state() {
    local st
    st=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    st=${st##*) }
    echo "${st%% *}"
}
# A zombie counts as ended: killed grandchildren are reparented to an init
# that may never reap them.
alive() {
    local st
    st=$(proc_state "$1") || return 1
    [ "$st" != Z ]
}
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# All descendants of a process, listed before anything is killed.
descendants() {
    ps -eo pid=,ppid= | awk -v root="$1" '
        { parent[$1] = $2 }
        END {
            found[root] = 1; changed = 1
            while (changed) {
                changed = 0
                for (p in parent) if (!(p in found) && (parent[p] in found)) { found[p] = 1; changed = 1 }
            }
            for (p in found) if (p != root) print p
        }'
}

# free_ports N: N free loopback ports, held together while they are chosen
# so that they differ.
free_ports() {
    php -n -r '
        $s = array(); $ports = array();
        for ($i = 0; $i < (int) $argv[1]; $i++) {
            $s[$i] = stream_socket_server("tcp://127.0.0.1:0");
            $name = stream_socket_get_name($s[$i], false);
            $ports[] = substr($name, strrpos($name, ":") + 1);
        }
        echo implode(" ", $ports), "\n";' "$1"
}

apache_pid=""
mysqld_pid=""
mysql_conf=""
work=""
cleanup() {
    if [ -n "$apache_pid" ] && alive "$apache_pid"; then
        kill -KILL $(descendants "$apache_pid") "$apache_pid" 2>/dev/null
    fi
    if [ -n "$mysqld_pid" ] && alive "$mysqld_pid"; then
        # No SIGTERM for a server that may still be starting: it can hang.
        mariadb-admin --defaults-file="$mysql_conf" shutdown >/dev/null 2>&1 ||
            kill -KILL "$mysqld_pid" 2>/dev/null
        wait "$mysqld_pid" 2>/dev/null
    fi
    [ -z "$work" ] || rm -rf "$work"
}

# make_work: the check's private folder ($work, output in $out), removed at
# the end. The servers' accounts (www-data, mysql) may pass through it to
# the stacks inside, as through /var/lib; they cannot list it.
make_work() {
    work=$(mktemp -d /tmp/orv-stack-check.XXXXXX)
    chmod 711 "$work"
    out=$work/out
    mkdir -p "$out"
    trap cleanup EXIT
}

# ini_get FILE GROUP KEY: the value, without the line's CR.
ini_get() {
    awk -v group="[$2]" -v key="$3" '
        { sub(/\r$/, "") }
        /^\[/ { in_group = ($0 == group); next }
        in_group && index($0, key "=") == 1 { print substr($0, length(key) + 2); found = 1; exit }
        END { exit found ? 0 : 1 }' "$1"
}

# The panel's path rule: absolute stays, anything else lies below the base.
abs() { case $2 in /*) echo "$2" ;; *) echo "$1/$2" ;; esac; }
inst() { abs "$install_dir" "$(ini_get "$S" "$1" "$2")"; }

# load_stack PROGDIR: the paths of the stack whose static.ini and
# dynamic.ini lie in PROGDIR, into the variables below.
load_stack() {
    S=$1/static.ini
    D=$1/dynamic.ini
    install_dir=$(ini_get "$S" common installDir)
    site_dir=$(ini_get "$S" common siteDir)

    apache_exe=$(inst apache executablePath)
    apache_conf=$(inst apache configPath)
    apache_pidfile=$(inst apache pidFile)
    vhosts=$install_dir/$(ini_get "$S" apache configVhostsPath)
    mysqld_exe=$(inst mysql executablePath)
    mysql_conf=$(inst mysql configPath)
    mysql_pidfile=$(inst mysql pidFile)
    mysql_client=$(inst mysql clientExecutablePath)
    mysql_admin=$(inst mysql mysqlAdminPath)
    mysql_dump=$(inst mysql mysqlDumpPath)
    php_id0=$(ini_get "$S" php/0 id)
    php_id1=$(ini_get "$S" php/1 id)
    php_exe0=$(inst php/0 executablePath)
    php_ini0=$(inst php/0 configPath)
    php_exe1=$(inst php/1 executablePath)
    php_cgi1=$(inst php/1 cgiExecutablePath)
    php_ini1=$(inst php/1 configPath)
    php_cgi0=$(inst php/0 cgiExecutablePath)
    setup_script=$(inst setupScript path)
    drush_dir=$(ini_get "$S" common drushDir)
    bin_tools=$(ini_get "$S" common binToolsDir)
    pma_conf=$(abs "$site_dir" "$(ini_get "$S" phpMyAdmin configPath)")
    default_codebase=$site_dir/$(ini_get "$S" common drupalDir)
}

# start_mysqld: the panel's command line, one argument after the program.
start_mysqld() {
    local port=$1 t
    t=$(now_ms)
    "$mysqld_exe" "--defaults-file=$mysql_conf" > "$out/mysqld.out" 2>&1 &
    mysqld_pid=$!
    while ! port_open "$port"; do
        alive "$mysqld_pid" || { cat "$(inst mysql errLogPath)"; fatal "mariadbd ended during its start"; }
        [ $(( $(now_ms) - t )) -lt 20000 ] || fatal "mariadbd did not open port $port within 20 s"
        sleep 0.01
    done
    mysql_port_ms=$(( $(now_ms) - t ))
    # A connect can succeed before the server answers queries.
    while ! "$mysql_client" --protocol=tcp --host=localhost "-P$port" -uroot -e "SELECT 1" > /dev/null 2>&1; do
        [ $(( $(now_ms) - t )) -lt 20000 ] || fatal "mariadbd did not answer queries within 20 s"
        sleep 0.01
    done
    mysql_ready_ms=$(( $(now_ms) - t ))
}
# stop_mysqld: the panel's stop procedure: the administration tool, then a
# wait of at most 5 s for the process.
stop_mysqld() {
    local t rc admin
    t=$(now_ms)
    "$mysql_admin" "--defaults-file=$mysql_conf" shutdown > "$out/admin.out" 2>&1 &
    admin=$!
    # The server's own end, and the tool's (which polls the pid file).
    while alive "$mysqld_pid" && [ $(( $(now_ms) - t )) -lt 5000 ]; do sleep 0.01; done
    mysql_gone_ms=$(( $(now_ms) - t ))
    wait "$admin"
    rc=$?
    mysql_stop_ms=$(( $(now_ms) - t ))
    check "mariadb-admin shutdown exits 0" test $rc -eq 0
    check "mariadbd has ended after the shutdown" eval '! alive "$mysqld_pid"'
    wait "$mysqld_pid" 2>/dev/null
    mysqld_pid=""
}

# pid_file_holds FILE PID: the file names the process within 2 s. The
# servers open their port before they write the pid file.
pid_file_holds() {
    local t
    t=$(now_ms)
    until [ "$(cat "$1" 2>/dev/null)" = "$2" ]; do
        [ $(( $(now_ms) - t )) -lt 2000 ] || return 1
        sleep 0.01
    done
}
# sql_root PORT SQL: batch output of the statement as root over TCP.
sql_root() { "$mysql_client" --default-character-set=utf8mb4 --protocol=tcp --host=localhost "-P$1" -uroot -N -B -e "$2"; }

# start_apache PORT PHP_EXE DEFINE...: the panel's command line: "-D" and the
# PHP entry's id, optionally "-D" "php_fcgi", "-f" and the configuration,
# then Linux's "-D" "NO_DETACH"; PATH starts with the PHP entry's folder.
start_apache() {
    local port=$1 php_exe=$2 t
    shift 2
    t=$(now_ms)
    env PATH="$(dirname "$php_exe"):$PATH" "$apache_exe" "$@" -f "$apache_conf" -D NO_DETACH \
        > "$out/apache.out" 2>&1 &
    apache_pid=$!
    while ! port_open "$port"; do
        alive "$apache_pid" || { cat "$out/apache.out" "$(inst apache errLogPath)"; fatal "apache2 ended during its start"; }
        [ $(( $(now_ms) - t )) -lt 20000 ] || fatal "apache2 did not open port $port within 20 s"
        sleep 0.01
    done
    apache_start_ms=$(( $(now_ms) - t ))
}
# stop_apache: the panel's stop: the whole tree, children listed first, then
# the pid file deleted.
stop_apache() {
    local port=$1 t tree p left=""
    t=$(now_ms)
    tree="$(descendants "$apache_pid") $apache_pid"
    kill -KILL $tree 2>/dev/null
    wait "$apache_pid" 2>/dev/null
    rm -f "$apache_pidfile"
    while port_open "$port" && [ $(( $(now_ms) - t )) -lt 5000 ]; do sleep 0.01; done
    apache_stop_ms=$(( $(now_ms) - t ))
    # A killed process takes a moment to end (its memory is given back
    # first): the tree counts as gone once it is, within 5 s.
    while :; do
        left=""
        for p in $tree; do alive "$p" && left+=" $p"; done
        [ -n "$left" ] && [ $(( $(now_ms) - t )) -lt 5000 ] || break
        sleep 0.01
    done
    check "no process of the Apache tree is left" test -z "$left"
    check "the Apache port is closed after the stop" eval '! port_open "$port"'
    apache_pid=""
}
# apache_children_are USER: every child of the running Apache runs as USER.
# A child is root for a moment after its fork, before it changes user: the
# answer counts once it holds for a whole second, within 10 s.
apache_children_are() {
    local t p users since=""
    t=$(now_ms)
    while [ $(( $(now_ms) - t )) -lt 10000 ]; do
        users=$(for p in $(descendants "$apache_pid"); do ps -o user= -p "$p"; done | sort -u)
        if [ "$users" = "$1" ]; then
            [ -n "$since" ] || since=$(now_ms)
            [ $(( $(now_ms) - since )) -lt 1000 ] || return 0
        else
            since=""
        fi
        sleep 0.05
    done
    echo "# Apache's children run as: $users"
    return 1
}
# fetch PORT HOST PATH: the page as Apache serves it to that host name.
fetch() { curl -s --max-time 20 -H "Host: $2" "http://127.0.0.1:$1$3"; }
has_line() { grep -qxF -- "$2" <<< "$1"; }

# pma_databases PORT: the databases phpMyAdmin lists once root has logged in
# through its login form (its error on stderr when the login fails).
pma_databases() {
    bash "$repo/tests/support/pma_login.sh" "http://127.0.0.1:$1/$(ini_get "$S" common phpmyadminDir)/" root
}
