#!/usr/bin/env bash
# Lays out a stack with scripts/make-stack.sh in a temporary folder on free
# loopback ports and drives it the way the control panel does: reads the
# paths from the static.ini it wrote, starts mariadbd and apache2 with the
# panel's command lines (module mode, then FastCGI mode after an Apache port
# change made with the panel's own patterns), fetches PHP pages over HTTP,
# logs in to phpMyAdmin, connects to MariaDB over TCP, runs the setup script
# and the archive tool, moves MariaDB to another port, stops both servers as
# the panel does and checks that nothing is left running. Prints start and
# stop timings.
# No pipefail: many checks end a pipe in "grep -q", which may leave before
# the writer has finished, and the check is the grep's answer.
set -u

. "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
make_work
stack=$work/stack
prog=$work/prog
read -r apache_port mysql_port apache_port2 mysql_port2 < <(free_ports 4)
[ -n "${mysql_port2:-}" ] || fatal "could not find free ports"

# --- Layout -------------------------------------------------------------------
t0=$(now_ms)
if ! bash "$repo/scripts/make-stack.sh" --dir "$stack" --program-dir "$prog" \
        --apache-port "$apache_port" --mysql-port "$mysql_port" > "$out/make-stack.log" 2>&1; then
    cat "$out/make-stack.log"
    fatal "make-stack.sh failed"
fi
layout_ms=$(( $(now_ms) - t0 ))
ok "make-stack.sh laid out the stack in ${layout_ms} ms"

# A second layout into the same folder is refused, and leaves it as it was.
before=$(find "$stack" | sort | md5sum)
if bash "$repo/scripts/make-stack.sh" --dir "$stack" --program-dir "$work/prog2" \
        --apache-port "$apache_port" --mysql-port "$mysql_port" > "$out/again.log" 2>&1; then
    fail "a second layout into a non-empty folder is refused"
else
    check "a second layout into a non-empty folder is refused and changes nothing" \
        test "$(find "$stack" | sort | md5sum)" = "$before" -a ! -e "$work/prog2/static.ini"
fi
if bash "$repo/scripts/make-stack.sh" --dir "$work/bad" --program-dir "$work/prog2" \
        --apache-port 80x --mysql-port "$mysql_port" > "$out/bad.log" 2>&1; then
    fail "a port that is not a number is refused"
else
    check "a port that is not a number is refused" grep -q "ports must be numbers" "$out/bad.log"
fi
# Below a folder that Apache's children (www-data) cannot enter the stack
# could not serve a page: the layout stops at once, names that folder, and
# leaves its mode as the owner set it.
mkdir -m 700 "$work/closed"
if bash "$repo/scripts/make-stack.sh" --dir "$work/closed/stack" --program-dir "$work/prog2" \
        --apache-port "$apache_port2" --mysql-port "$mysql_port2" > "$out/closed.log" 2>&1; then
    fail "a layout below a folder www-data cannot enter is refused"
else
    check "a layout below a folder www-data cannot enter is refused, names it and changes nothing" eval \
        'grep -qF "www-data cannot enter $work/closed (mode 700)" "$out/closed.log" &&
         grep -qF "chmod o+x $work/closed" "$out/closed.log" &&
         [ "$(stat -c %a "$work/closed")" = 700 ] && [ -z "$(ls -A "$work/closed")" ] &&
         [ ! -e "$work/prog2/static.ini" ]'
fi

# --- static.ini and dynamic.ini -------------------------------------------------
crlf_only() {
    # Every line ends in CR LF, and there is no bare LF.
    [ "$(grep -c $'\r$' "$1")" -eq "$(wc -l < "$1")" ] && [ "$(wc -l < "$1")" -gt 0 ]
}
check "static.ini has CR LF line ends" crlf_only "$prog/static.ini"
check "dynamic.ini has CR LF line ends" crlf_only "$prog/dynamic.ini"

missing=""
expect_keys() {
    local file=$1 group=$2 key
    shift 2
    for key in "$@"; do
        ini_get "$file" "$group" "$key" > /dev/null || missing+=" [$group]$key"
    done
}
load_stack "$prog"
expect_keys "$S" common drupalDir drupalLogsUrl phpmyadminDir drushDir binToolsDir installDir siteDir oqVer
expect_keys "$S" help settingsStartup settingsPorts settingsLogs settingsConfigs settingsSites mainPage editSite importSite
expect_keys "$S" apache name executablePath configPath configVhostsPath versionParam versionRegex accessLogPath errLogPath pidFile
expect_keys "$S" mysql name executablePath clientExecutablePath mysqlDumpPath mysqlAdminPath configPath versionParam versionRegex errLogPath pidFile
expect_keys "$S" setupScript path
expect_keys "$S" php/0 id executablePath cgiExecutablePath configPath
expect_keys "$S" php/1 id executablePath cgiExecutablePath configPath
expect_keys "$S" phpMyAdmin configPath
expect_keys "$D" startup startStackOnPanelStart stopStackOnPanelQuit openSiteOnStartup
expect_keys "$D" services apachePort mysqlPort activePhp isPhpFastCgi
expect_keys "$D" dlgDirs selImportedSiteCodebase selImportedSiteDbDump
expect_keys "$D" sites latestCreated current
expect_keys "$D" sites/m_sites/0 host dbName drupalSiteDir urlPath codebaseDir phpNum
if [ -z "$missing" ]; then ok "static.ini and dynamic.ini hold every key"; else fail "keys missing:$missing"; fi
check "dynamic.ini holds the ports and the default site" test \
    "$(ini_get "$D" services apachePort)/$(ini_get "$D" services mysqlPort)/$(ini_get "$D" sites/m_sites/0 host)/$(ini_get "$D" sites/m_sites/0 drupalSiteDir)" \
    = "$apache_port/$mysql_port/localhost/default"
check "static.ini has no backslash" eval '! grep -q "\\\\" "$S"'
# Every help button opens a documentation page: no key may stay empty or
# name anything but a web address (a page without one would show no button).
help_bad=""
for key in settingsStartup settingsPorts settingsLogs settingsConfigs settingsSites mainPage editSite importSite; do
    url=$(ini_get "$S" help "$key") || url=""
    [[ $url =~ ^https://[A-Za-z0-9.-]+\.[a-z]+/[^[:space:]]*$ ]] || help_bad+=" $key='$url'"
done
check "every help key holds an https address" test -z "$help_bad"
[ -z "$help_bad" ] || echo "   help addresses:$help_bad" >&2

paths_ok=1
for f in "$apache_exe" "$apache_conf" "$vhosts" "$mysqld_exe" "$mysql_conf" "$mysql_client" \
         "$mysql_admin" "$mysql_dump" "$php_exe0" "$php_ini0" "$php_exe1" "$php_ini1" "$php_cgi0" \
         "$php_cgi1" "$setup_script" "$pma_conf" "$drush_dir/drush" "$install_dir/$php_id0/libmysql.so"; do
    [ -f "$f" ] || { paths_ok=0; echo "# missing file: $f"; }
done
for d in "$bin_tools" "$default_codebase/sites" "$(dirname "$apache_pidfile")" "$(dirname "$mysql_pidfile")"; do
    [ -d "$d" ] || { paths_ok=0; echo "# missing folder: $d"; }
done
check "every configured file and folder exists" test $paths_ok -eq 1
check "the two PHP entries have their own folders and php.ini" \
    test "$php_id0" != "$php_id1" -a "$(dirname "$php_ini0")" = "$install_dir/$php_id0" -a "$(dirname "$php_ini1")" = "$install_dir/$php_id1"
# The panel binds these sixteen functions by name from libmysql.so.
check "libmysql.so of the first entry resolves the sixteen client functions" php -r '
    $decl = "";
    foreach (array("mysql_init", "mysql_options", "mysql_real_connect", "mysql_set_character_set",
                   "mysql_select_db", "mysql_query", "mysql_store_result", "mysql_field_count",
                   "mysql_num_fields", "mysql_fetch_row", "mysql_fetch_lengths", "mysql_free_result",
                   "mysql_real_escape_string", "mysql_errno", "mysql_error", "mysql_close") as $fn) {
        $decl .= "void* $fn(void);\n";
    }
    FFI::cdef($decl, $argv[1]);
    $f = FFI::cdef("const char* mysql_get_client_info(void);", $argv[1]);
    exit(strlen($f->mysql_get_client_info()) > 0 ? 0 : 1);' "$install_dir/$php_id0/libmysql.so"
check "the vhosts file starts empty" test ! -s "$vhosts"

# The version probes of the panel.
check "the PHP probe finds a version" eval '"$php_exe0" -v -n | grep -Eq "PHP[[:space:]]+[0-9.]+"'
check "the Apache probe finds a version" eval \
    '"$apache_exe" "$(ini_get "$S" apache versionParam)" | grep -Eq "$(ini_get "$S" apache versionRegex)"'
check "the MySQL probe finds a version" eval \
    '"$mysqld_exe" "$(ini_get "$S" mysql versionParam)" | grep -Eq "$(ini_get "$S" mysql versionRegex)"'

# The lines the panel edits are there once each, in the form its patterns match.
count() { grep -Ec "$1" "$2"; }
check "httpd.conf has one Listen and one ServerName line with the port" test \
    "$(count "^[[:space:]]*Listen[[:space:]]+$apache_port\$" "$apache_conf")$(count '^[[:space:]]*Listen' "$apache_conf")$(count "^[[:space:]]*ServerName[[:space:]]+[^:]+:$apache_port\$" "$apache_conf")$(count '^[[:space:]]*ServerName' "$apache_conf")" = 1111
check "my.cnf has its port= lines" test "$(count "^[[:space:]]*port[[:space:]]*=[[:space:]]*$mysql_port\$" "$mysql_conf")" -ge 1
check "each php.ini has mysql.default_port" test \
    "$(count "^[[:space:]]*mysql\.default_port[[:space:]]*=[[:space:]]*$mysql_port\$" "$php_ini0")$(count "^[[:space:]]*mysql\.default_port[[:space:]]*=" "$php_ini1")" = 11
check "the phpMyAdmin file has the port entry" grep -q "^\$cfg\['Servers'\]\[\$i\]\['port'\] = '$mysql_port';\$" "$pma_conf"

# --- MariaDB --------------------------------------------------------------------
sql_root() { "$mysql_client" --default-character-set=utf8mb4 --protocol=tcp --host=localhost "-P$1" -uroot -N -B -e "$2"; }

start_mysqld "$mysql_port"
ok "mariadbd accepted TCP after ${mysql_port_ms} ms and answered queries after ${mysql_ready_ms} ms"
check "the MySQL pid file holds the server's id" pid_file_holds "$mysql_pidfile" "$mysqld_pid"
check "mariadbd runs as the mysql account, not as root" test "$(ps -o user= -p "$mysqld_pid")" = mysql
# Anyone on this machine may log in as root: the server must not write files
# for them outside the stack.
sql_root "$mysql_port" "SELECT 'x' INTO OUTFILE '$work/outfile.txt'" > /dev/null 2>&1
check "the server writes no file outside the stack (INTO OUTFILE is refused)" test ! -e "$work/outfile.txt"
check "mariadbd listens on 127.0.0.1 only" eval \
    'ss -ltnH "sport = :$mysql_port" | awk "{print \$4}" | grep -qx "127.0.0.1:$mysql_port"'
check "root connects over TCP with an empty password" test "$(sql_root "$mysql_port" "SELECT CURRENT_USER()")" = "root@localhost"
check "the site account connects over TCP from 127.0.0.1 to the default site's database" test \
    "$("$mysql_client" --protocol=tcp --host=127.0.0.1 "-P$mysql_port" -udrupaluser -N -B -e "SELECT COUNT(*) FROM users WHERE uid=1" drupal 2>&1)" = 1

# A layout whose MySQL port is taken fails and leaves nothing behind.
mkdir "$work/stack3"
if bash "$repo/scripts/make-stack.sh" --dir "$work/stack3" --program-dir "$work/prog4" \
        --apache-port "$apache_port2" --mysql-port "$mysql_port" > "$out/taken.log" 2>&1; then
    fail "a layout on a taken MySQL port fails"
else
    check "a layout on a taken MySQL port fails before it starts, names the port and leaves an empty folder" eval \
        'grep -qF "port $mysql_port is already in use by mariadbd (process $mysqld_pid)" "$out/taken.log" &&
         [ -z "$(ls -A "$work/stack3")" ] && [ ! -e "$work/prog4/static.ini" ]'
fi

# --- Apache in module mode --------------------------------------------------------
# vhost HOST URLPATH [PHP_ID]: one block as the panel writes it; with a PHP
# id the block has the FastCGI lines.
vhost() {
    local host=$1 url=$2 id=${3:-} opts="Options Indexes FollowSymLinks"
    echo "<VirtualHost *>"
    echo "  ServerName $host"
    echo "  DocumentRoot \"$site_dir\""
    if [ -n "$id" ]; then
        echo "  FcgidInitialEnv PHPRC \"$install_dir/$id\""
        echo "  FcgidWrapper \"$install_dir/$id/php-cgi\""
        opts+=" ExecCGI"
    fi
    echo "  <Directory \"$site_dir\">"
    echo "    $opts"
    echo "    AllowOverride All"
    echo "    Order allow,deny"
    echo "    Allow from all"
    echo "  </Directory>"
    if [ -n "$url" ]; then
        local esc=${url//./\\.}
        echo "  RewriteEngine On"
        echo "  RewriteOptions Inherit"
        echo "  RewriteRule ^/$esc(/?)\$ /index.php"
        echo "  RewriteRule ^/$esc(/.*)\$ \$1"
    fi
    echo "</VirtualHost>"
    echo
}
header="#!!!!!! PLEASE DO NOT EDIT THIS FILE, IT IS AUTOGENERATED BY ORVANE QUILLET CONTROL PANEL !!!!!! "

# First with the empty vhosts file: the main server serves the default site.
start_apache "$apache_port" "$php_exe0" -D "$php_id0"
ok "apache2 (module mode) accepted TCP after ${apache_start_ms} ms"
check "the Apache pid file holds the server's id" pid_file_holds "$apache_pidfile" "$apache_pid"
page=$(fetch "$apache_port" localhost /)
check "module mode: PHP runs as an Apache module" has_line "$page" "SAPI: apache2handler"
check "module mode: PHP reads the first entry's php.ini" has_line "$page" "php.ini: $php_ini0"
check "module mode: the default site's database answers" has_line "$page" "Database: OK drupal (users: 1)"
page=$(fetch "$apache_port" localhost /admin/reports/dblog)
check "module mode: other paths reach index.php" has_line "$page" "Path: /admin/reports/dblog"
check "module mode: .htaccess is not served" test "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$apache_port/.htaccess")" = 403
check "Apache's children run as www-data" apache_children_are www-data
check "module mode: phpMyAdmin logs root in and lists the site's database" \
    eval 'pma_databases "$apache_port" > "$out/pma.txt" && grep -qx drupal "$out/pma.txt"'
check "phpMyAdmin refuses a client from another address than this machine's loopback one" test \
    "$(curl -s --interface 127.0.0.2 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$apache_port/phpmyadmin/index.php")" = 403
stop_apache "$apache_port"
ok "apache2 (module mode) stopped in ${apache_stop_ms} ms"

# Then with virtual hosts as the panel writes them, one with a URL path.
{ echo "$header"; echo; vhost localhost ""; vhost alpha.test "my.blog"; } > "$vhosts"
start_apache "$apache_port" "$php_exe0" -D "$php_id0"
page=$(fetch "$apache_port" alpha.test /my.blog/)
check "module mode: a virtual host with a URL path serves index.php" \
    eval 'has_line "$page" "Host: alpha.test" && has_line "$page" "Path: /my.blog/" && has_line "$page" "Database: OK drupal (users: 1)"'
check "module mode: the virtual host serves paths below its URL path" has_line "$(fetch "$apache_port" alpha.test /my.blog/node/1)" "Path: /my.blog/node/1"
stop_apache "$apache_port"

# Started without a PHP entry (no define, or FastCGI mode without one), no
# PHP runs: the PHP files and the files PHP includes are refused, never
# sent as text with the database passwords in them, by the main server and
# by the virtual hosts alike.
printf '<?php\n$secret = "orv-not-for-the-web";\n' > "$default_codebase/sites/default/orv.inc"
for defines in "" "-D php_fcgi"; do
    # shellcheck disable=SC2086
    start_apache "$apache_port" "$php_exe0" $defines
    leaked="" codes=""
    for site in localhost: alpha.test:/my.blog; do
        for path in /index.php /sites/default/settings.php /sites/default/orv.inc /phpmyadmin/index.php; do
            code=$(curl -s -o "$out/body" -w '%{http_code}' -H "Host: ${site%%:*}" "http://127.0.0.1:$apache_port${site#*:}$path")
            [ "$code" = 403 ] || codes+=" ${site%%:*}${site#*:}$path:$code"
            grep -q '<?php\|drupaluser\|orv-not-for-the-web' "$out/body" && leaked+=" ${site%%:*}${site#*:}$path"
        done
    done
    check "without a PHP entry (defines: '${defines}') PHP sources are refused (not 403:${codes:- none}; sent:${leaked:- none})" \
        test -z "$codes$leaked"
    stop_apache "$apache_port"
done
rm -f "$default_codebase/sites/default/orv.inc"

# --- Apache port change, as the panel edits httpd.conf ------------------------------
sed -E -i -e "s/^[[:space:]]*Listen[[:space:]]+([0-9]+)/Listen $apache_port2/" \
          -e "s/^[[:space:]]*ServerName[[:space:]]+([^:]+):([0-9]+)/ServerName \\1:$apache_port2/" "$apache_conf"
check "the port edit leaves one Listen and one ServerName line with the new port" test \
    "$(count "^Listen $apache_port2\$" "$apache_conf")$(count "^ServerName localhost:$apache_port2\$" "$apache_conf")" = 11

# --- Apache in FastCGI mode, second PHP entry active ---------------------------------
# The default site follows the active entry; alpha.test has chosen entry 0.
{ echo "$header"; echo; vhost localhost "" "$php_id1"; vhost alpha.test "my.blog" "$php_id0"; } > "$vhosts"
start_apache "$apache_port2" "$php_exe1" -D "$php_id1" -D php_fcgi
ok "apache2 (FastCGI mode) accepted TCP after ${apache_start_ms} ms"
page=$(fetch "$apache_port2" localhost /)
check "FastCGI mode: PHP runs through php-cgi" has_line "$page" "SAPI: cgi-fcgi"
check "FastCGI mode: the default site uses the active entry's php.ini" has_line "$page" "php.ini: $php_ini1"
check "FastCGI mode: the default site's database answers" has_line "$page" "Database: OK drupal (users: 1)"
page=$(fetch "$apache_port2" alpha.test /my.blog/)
check "FastCGI mode: a site's own PHP entry is used" eval 'has_line "$page" "php.ini: $php_ini0" && has_line "$page" "SAPI: cgi-fcgi"'
php_cgi_below() {
    local p
    for p in $(descendants "$apache_pid"); do
        case $(basename "$(readlink "/proc/$p/exe")") in php-cgi*) return 0 ;; esac
    done
    return 1
}
check "FastCGI mode: php-cgi processes run below Apache" php_cgi_below
check "FastCGI mode: phpMyAdmin logs root in and lists the site's database" \
    eval 'pma_databases "$apache_port2" > "$out/pma.txt" && grep -qx drupal "$out/pma.txt"'
stop_apache "$apache_port2"
ok "apache2 (FastCGI mode) stopped in ${apache_stop_ms} ms"

# A second FastCGI start right after the tree kill: the sockets folder of
# the killed server is still there.
start_apache "$apache_port2" "$php_exe1" -D "$php_id1" -D php_fcgi
check "FastCGI mode starts again after a tree kill and serves PHP" has_line "$(fetch "$apache_port2" localhost /)" "SAPI: cgi-fcgi"
stop_apache "$apache_port2"

# --- Setup script, as the create command runs it -----------------------------------
b64() { printf '%s' "$1" | base64 -w0; }
new_host=site2.test
new_db=site2_db
sql_root "$mysql_port" "CREATE DATABASE \`$new_db\`; GRANT ALL PRIVILEGES ON \`$new_db\`.* TO \`drupaluser\`@'localhost' IDENTIFIED BY ''; FLUSH PRIVILEGES"
mkdir -p "$default_codebase/sites/$new_host/files"
cp "$default_codebase/sites/default/settings.php" "$default_codebase/sites/$new_host/settings.php"
php -n "$repo/stack/lib/settings-section.php" "$default_codebase/sites/$new_host/settings.php" \
    "$new_host" "$apache_port" "" "$mysql_port" "$new_db"
run_setup() {
    "$php_exe0" -c "$php_ini0" "$setup_script" finishinst "--profile=$(b64 orvane)" \
        "--site_name=$(b64 "Site twö")" "--username=$(b64 "$1")" "--password=$(b64 secret)" \
        "--email=$(b64 "$2")" "--baseurl=$(b64 "http://$new_host:$apache_port//")" \
        > "$out/setup.out" 2> "$out/setup.err"
}
run_setup bob bob@example.com
check "the setup script exits 0" test $? -eq 0
user1_ok() {
    local name pass mail
    IFS=$'\t' read -r name pass mail < <(sql_root "$mysql_port" "SELECT name, pass, mail FROM \`$new_db\`.users WHERE uid=1")
    [ "$name" = bob ] && [[ $pass == '$2y$'?* ]] && [ "$mail" = bob@example.com ]
}
check "the setup script made user 1 with a password hash" user1_ok
check "the setup script stored the site name as UTF-8" test \
    "$(sql_root "$mysql_port" "SELECT value FROM \`$new_db\`.variable WHERE name='site_name'")" = "Site twö"
run_setup carol ""
rc=$?
check "the setup script fails on an installed site with a message on stderr" \
    eval '[ $rc -ne 0 ] && grep -q "already installed" "$out/setup.err"'
"$php_exe0" -c "$php_ini0" "$setup_script" finishinst "--username=not*base64" > /dev/null 2> "$out/setup.err"
rc=$?
check "the setup script refuses a value that is not Base64" eval '[ $rc -ne 0 ] && [ -s "$out/setup.err" ]'

# --- Archive tool, as the export command runs it -----------------------------------
# The second PHP entry's folder, the drush and tools folders and the dump
# tool's folder go before PATH; PHPRC names the second entry's php.ini
# folder; the command interpreter runs the line.
drush_env=(env "PATH=$(dirname "$php_exe1"):$drush_dir:$bin_tools:$(dirname "$mysql_dump"):$PATH"
           "PHPRC=$(dirname "$php_ini1")")
archive=$out/site2.tar.gz
"${drush_env[@]}" /bin/sh -c "$drush_dir/drush archive-dump $new_host --root=$site_dir --destination=$archive -v" \
    > "$out/drush.out" 2> "$out/drush.err"
check "drush archive-dump exits 0" test $? -eq 0
check "the archive holds the site folder and its database with user 1" eval \
    'tar -tzf "$archive" | grep -q "sites/$new_host/settings.php\$" && tar -xzOf "$archive" "$new_db.sql" | grep -q "bob@example.com"'
check "the archive leaves out the other sites" eval '! tar -tzf "$archive" | grep -q "sites/default/"'
"${drush_env[@]}" /bin/sh -c "$drush_dir/drush archive-dump $new_host --root=$site_dir --destination=$archive" \
    > /dev/null 2> "$out/drush.err"
rc=$?
check "drush archive-dump fails on an existing destination with a message on stderr" \
    eval '[ $rc -ne 0 ] && [ -s "$out/drush.err" ]'

# --- MySQL port change, as the panel edits the files, then a restart ---------------
stop_mysqld
ok "mariadbd ended ${mysql_gone_ms} ms after the shutdown request; mariadb-admin returned after ${mysql_stop_ms} ms"
check "mariadbd removed its pid file" test ! -e "$mysql_pidfile"
check "the MySQL port is closed after the stop" eval '! port_open "$mysql_port"'
edit_count() { grep -Ec "$1" "$2"; }
n_before=$(edit_count '^[[:space:]]*port[[:space:]]*=' "$mysql_conf")
sed -E -i "s/^[[:space:]]*port[[:space:]]*=[[:space:]]*([0-9]+)/port=$mysql_port2/" "$mysql_conf"
sed -E -i "s/\['port'\][[:space:]]*=[[:space:]]*'[0-9]+'/['port'] = '$mysql_port2'/" "$pma_conf"
sed -E -i "s/^[[:space:]]*mysql\.default_port[[:space:]]*=.*/mysql.default_port = $mysql_port2/" "$php_ini0" "$php_ini1"
check "the port edit reaches every port line of my.cnf" test "$(edit_count "^port=$mysql_port2\$" "$mysql_conf")" -eq "$n_before"
start_mysqld "$mysql_port2"
ok "mariadbd accepted TCP on the new port after ${mysql_port_ms} ms"
check "root connects over TCP on the new port" test "$(sql_root "$mysql_port2" "SELECT @@port")" = "$mysql_port2"
stop_mysqld
ok "mariadbd ended ${mysql_gone_ms} ms after the shutdown request; mariadb-admin returned after ${mysql_stop_ms} ms"

# --- A layout with a codebase and drush of the user's ------------------------------
fake=$work/fake-drupal
mkdir -p "$fake/core/includes" "$fake/sites/default" "$work/tools"
echo '<?php echo "their codebase";' > "$fake/index.php"
printf '<?php\n// their template\n$databases = array();\n' > "$fake/sites/default/default.settings.php"
printf '#!/bin/sh\necho "their drush"\n' > "$work/tools/drush"
chmod 755 "$work/tools/drush"
if bash "$repo/scripts/make-stack.sh" --dir "$work/stack2" --program-dir "$work/prog3" \
        --apache-port "$apache_port" --mysql-port "$mysql_port" \
        --drupal "$fake" --drush "$work/tools/drush" > "$out/make-stack2.log" 2>&1; then
    ok "make-stack.sh lays out a stack with --drupal and --drush"
    settings2=$work/stack2/www/sites/default/settings.php
    check "--drupal: the codebase is the default codebase" cmp -s "$fake/index.php" "$work/stack2/www/index.php"
    check "--drupal: settings.php is seeded from its template and gets the panel's section" eval \
        'grep -q "^// their template" "$settings2" && grep -qx "//\$databases = array();" "$settings2" &&
         grep -qF "    '"'"'port'"'"' => $mysql_port )));" "$settings2" && grep -qx "//</@@OQCP_CONF@@>" "$settings2"'
    check "--drush: drushDir is the given drush's folder" test "$(ini_get "$work/prog3/static.ini" common drushDir)" = "$work/tools"
else
    cat "$out/make-stack2.log"
    fail "make-stack.sh lays out a stack with --drupal and --drush"
fi

# --- Nothing left ------------------------------------------------------------------
left=""
for p in $(ls /proc | grep -E '^[0-9]+$'); do
    alive "$p" || continue
    if tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null | grep -qF "$work/"; then left+=" $p"; fi
done
check "no process of the stack is running" test -z "$left"
check "no pid file is left" test ! -e "$apache_pidfile" -a ! -e "$mysql_pidfile"
closed=1
for p in "$apache_port" "$apache_port2" "$mysql_port" "$mysql_port2"; do port_open "$p" && closed=0; done
check "all four ports are closed" test $closed -eq 1

finish
