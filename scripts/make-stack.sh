#!/usr/bin/env bash
# Lays out a working stack for the control panel from Debian's packages
# (apache2, mariadb-server, mariadb-client, php-cli, php-cgi, php-mysql,
# libapache2-mod-php, libapache2-mod-fcgid, phpmyadmin), and writes the
# panel's static.ini and dynamic.ini for it. Used by the tests (private
# folders, free ports) and by the README's run command.
#
#   scripts/make-stack.sh --dir STACKDIR --program-dir PROGDIR \
#       --apache-port N --mysql-port M [--drupal CODEBASE] [--drush PATH]
#
#   --dir          the stack's folder (common.installDir); created, must be
#                  empty when it exists
#   --program-dir  the folder of the panel's executable: static.ini and
#                  dynamic.ini are written there (replacing earlier ones)
#   --apache-port  --mysql-port   the servers' ports
#   --drupal       a Drupal codebase to copy in as the default codebase, in
#                  place of the stack's own small stand-in
#   --drush        a drush executable (or a folder holding "drush") to use in
#                  place of the stack's archive-dump stand-in
#
# Nothing outside the two folders is written. The panel runs as root and
# starts the servers; Apache's children then run as www-data and must reach
# the stack, so the layout stops, naming the folder, when www-data (or the
# database server's account) cannot enter a folder above STACKDIR. Laid out
# by root, the database server runs as "mysql"; laid out by another user, as
# that user. The MariaDB server is started once on the MySQL port to create
# the default site's database, and stopped again; no system service is
# touched.
set -eEuo pipefail
# A step that fails without a message of its own still says where it failed.
trap 'echo "make-stack: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
umask 022
# Replacement texts below are literal, "&" included.
shopt -u patsub_replacement 2>/dev/null || true

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
templates=$(dirname "$here")/stack
me=make-stack
# shellcheck source=stack-lib.sh
. "$here/stack-lib.sh"

usage() {
    sed -n '8,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
}

stack_dir="" prog_dir="" apache_port="" mysql_port="" drupal_src="" drush_src=""
while [ $# -gt 0 ]; do
    opt=$1
    case $opt in
        -h|--help) usage; exit 0 ;;
        --*=*) val=${opt#*=}; opt=${opt%%=*}; shift ;;
        --*) [ $# -ge 2 ] || die "$opt needs a value"; val=$2; shift 2 ;;
        *) die "unexpected argument '$opt' (see --help)" ;;
    esac
    case $opt in
        --dir) stack_dir=$val ;;
        --program-dir) prog_dir=$val ;;
        --apache-port) apache_port=$val ;;
        --mysql-port) mysql_port=$val ;;
        --drupal) drupal_src=$val ;;
        --drush) drush_src=$val ;;
        *) die "unknown option '$opt' (see --help)" ;;
    esac
done

[ -n "$stack_dir" ] || die "--dir is required"
[ -n "$prog_dir" ] || die "--program-dir is required"
for p in "$apache_port" "$mysql_port"; do
    valid_port "$p" || die "ports must be numbers from 1 to 65535 (got '$p')"
done
[ "$apache_port" != "$mysql_port" ] || die "the Apache and MySQL ports must differ"

# The paths end up in Apache's and MariaDB's option files, in PATH lists and
# in INI values that the panel expands for $VAR and %VAR%: allow only
# characters that mean nothing to any of them.
check_path_chars() {
    [[ $1 =~ ^[A-Za-z0-9._/+@,=~-]+$ ]] ||
        die "unsupported character in path '$1' (use letters, digits and . _ / + @ , = ~ -)"
}
stack_dir=$(realpath -m -- "$stack_dir")
prog_dir=$(realpath -m -- "$prog_dir")
check_path_chars "$stack_dir"
check_path_chars "$prog_dir"
if [ -e "$stack_dir" ]; then
    [ -d "$stack_dir" ] || die "'$stack_dir' exists and is not a folder"
    [ -z "$(ls -A "$stack_dir")" ] || die "'$stack_dir' is not empty"
fi
if [ -n "$drupal_src" ]; then
    drupal_src=$(realpath -e -- "$drupal_src") || die "--drupal: no such folder"
    [ -d "$drupal_src/sites" ] || die "--drupal: '$drupal_src' has no sites folder"
fi
if [ -n "$drush_src" ]; then
    drush_src=$(realpath -e -- "$drush_src") || die "--drush: no such file or folder"
    [ -d "$drush_src" ] && drush_src=$drush_src/drush
    [ -f "$drush_src" ] && [ -x "$drush_src" ] || die "--drush: '$drush_src' is not an executable file"
    # A file named drush is used from its own folder, which goes into PATH.
    [ "$(basename "$drush_src")" != drush ] || check_path_chars "$(dirname "$drush_src")"
fi

apache_bin=/usr/sbin/apache2
mysqld_bin=/usr/sbin/mariadbd
pma_source=/usr/share/phpmyadmin
for tool in "$apache_bin" "$mysqld_bin" /usr/bin/mariadb-install-db /usr/bin/mariadb-admin \
            /usr/bin/mariadb /usr/bin/mariadb-dump /usr/bin/php /usr/bin/php-cgi \
            /usr/lib/apache2/modules/mod_fcgid.so "$pma_source/index.php" \
            "$pma_source/libraries/vendor_config.php"; do
    [ -x "$tool" ] || [ -f "$tool" ] || die "missing $tool (run scripts/install-deps.sh)"
done
php_ver=$(php -n -r 'echo PHP_MAJOR_VERSION, ".", PHP_MINOR_VERSION;')
mod_php=/usr/lib/apache2/modules/libphp$php_ver.so
[ -f "$mod_php" ] || die "missing $mod_php (libapache2-mod-php)"
php -r 'exit(extension_loaded("mysqli") ? 0 : 1);' || die "PHP lacks mysqli (install php-mysql)"
php -r 'exit(extension_loaded("mbstring") ? 0 : 1);' || die "PHP lacks mbstring (install php-mbstring)"
# awk reads to the end: leaving early would kill ldconfig with SIGPIPE,
# which pipefail turns into a silent failure of the whole script.
libmariadb=$(ldconfig -p | awk '$1 == "libmariadb.so.3" && !found { found = $NF } END { print found }')
[ -n "$libmariadb" ] && [ -f "$libmariadb" ] || die "missing libmariadb.so.3 (libmariadb3)"

# Two PHP entries over the one installed PHP: two folders, two php.ini files.
php_ids=("php${php_ver/./_}a" "php${php_ver/./_}b")

as_root=0
[ "$(id -u)" -eq 0 ] && as_root=1
web_user=www-data
id -u "$web_user" > /dev/null 2>&1 || die "there is no user $web_user (it comes with apache2)"
# The database server never runs as root: laid out by root, its files
# belong to Debian's "mysql" account; otherwise to the user laying it out.
if [ $as_root -eq 1 ]; then
    mysql_user=mysql
    id -u "$mysql_user" > /dev/null 2>&1 || die "there is no user $mysql_user (it comes with mariadb-server)"
else
    mysql_user=$(id -un)
fi

# can_enter USER DIR: whether USER may search DIR. Root asks the kernel as
# that user; another user reads the mode bits (owner, group, others).
can_enter() {
    local user=$1 dir=$2 uid mode owner group
    if [ $as_root -eq 1 ]; then
        setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups test -x "$dir"
        return
    fi
    uid=$(id -u "$user")
    read -r mode owner group < <(stat -c '%a %u %g' "$dir")
    mode=$((8#$mode))
    if [ "$owner" = "$uid" ]; then
        (( mode & 8#100 ))
    elif [[ " $(id -G "$user") " == *" $group "* ]]; then
        (( mode & 8#010 ))
    else
        (( mode & 8#001 ))
    fi
}
# Every existing folder above the stack's must be open to the servers'
# accounts; the folders the layout creates are (mode 755). No folder above
# the stack is changed here: that is its owner's decision.
check_reachable() {
    local parent d user why
    parent=$(dirname "$stack_dir")
    d=/
    while :; do
        [ -d "$d" ] || break
        for user in "$web_user" "$mysql_user"; do
            can_enter "$user" "$d" && continue
            if [ "$user" = "$web_user" ]; then
                why="the web server's children run as $user and must reach the sites"
            else
                why="the database server runs as $user and must reach its data"
            fi
            die "$user cannot enter $d (mode $(stat -c %a "$d")), a folder above the stack: $why. Lay the stack out below a folder that $user can enter (such as /var/lib), or let it in, for example with: chmod o+x $d"
        done
        [ "$d" != "$parent" ] || break
        # The next folder on the way down to the parent.
        d=${d%/}/$(cut -d/ -f1 <<< "${parent#"${d%/}"/}")
    done
}
check_reachable

# Both ports must be free before anything is laid out: MariaDB is started
# on its port below, and a taken port would only show when the panel starts.
for p in "$apache_port" "$mysql_port"; do
    [ -z "$(port_listeners "$p")" ] || die "$(describe_port "$p"): choose another port"
done

site_dir=$stack_dir/www
apache_conf_rel=apache/conf/httpd.conf
apache_vhosts_rel=apache/conf/extra/httpd-vhosts.conf
apache_pid_rel=apache/logs/httpd.pid
apache_access_rel=apache/logs/access.log
apache_error_rel=apache/logs/error.log
mysql_conf_rel=mysql/my.cnf
mysql_pid_rel=mysql/run/mysqld.pid
mysql_error_rel=mysql/logs/error.log
setup_rel=setup/orv-setup.php
pma_url_dir=phpmyadmin
pma_config=$stack_dir/phpmyadmin/config.inc.php
pma_app=$stack_dir/phpmyadmin/app
pma_temp=$stack_dir/phpmyadmin/tmp/
default_db=drupal

# render TEMPLATE TARGET [@KEY@ VALUE]...: the template with every key
# replaced; a key left over is a fault of the templates.
render() {
    local src=$1 dst=$2 text
    shift 2
    text=$(cat "$src" && printf x) || die "cannot read the template $src"
    text=${text%x}
    while [ $# -gt 0 ]; do
        text=${text//"$1"/"$2"}
        shift 2
    done
    if [[ $text =~ @[A-Z0-9_]+@ ]]; then
        die "template $src: ${BASH_REMATCH[0]} not replaced"
    fi
    printf '%s' "$text" > "$dst"
}

# ini_write FILE LINE...: one INI file with CR LF line ends.
ini_write() {
    local file=$1
    shift
    printf '%s\r\n' "$@" > "$file"
}

b64() { printf '%s' "$1" | base64 -w0; }

echo "make-stack: laying out $stack_dir (Apache port $apache_port, MySQL port $mysql_port)"
# A layout that fails half-way leaves nothing behind: the folder was empty
# (or missing) before, so everything in it is ours.
finished=0
mysqld_pid=""
mysql_conf=$stack_dir/$mysql_conf_rel
# An ended child stays a zombie until it is waited for, and kill -0 still
# finds a zombie: look at the state.
ended() {
    local st
    st=$(ps -o stat= -p "$1") || return 0
    [[ $st == Z* ]]
}
stop_mysqld() {
    [ -n "$mysqld_pid" ] || return 0
    # The SQL statement returns at once; mariadb-admin would poll the pid
    # file for a further second.
    if ! mariadb --defaults-file="$mysql_conf" -e SHUTDOWN >/dev/null 2>&1; then
        kill -KILL "$mysqld_pid" 2>/dev/null || true
    fi
    wait "$mysqld_pid" 2>/dev/null || true
    mysqld_pid=""
}
on_exit() {
    stop_mysqld
    if [ $finished -eq 0 ] && [ -d "$stack_dir" ]; then
        find "$stack_dir" -mindepth 1 -delete 2>/dev/null || rm -rf "${stack_dir:?}"/* "${stack_dir:?}"/.[!.]*
        echo "make-stack: removed the incomplete layout from $stack_dir" >&2
    fi
}
trap on_exit EXIT
# Signals end the script through its exit trap, which stops the server.
trap 'exit 130' INT TERM HUP
mkdir -p "$stack_dir" "$prog_dir"
mkdir -p "$stack_dir"/apache/{conf/extra,logs,run} "$stack_dir"/mysql/{data,run,logs,tmp,files} \
         "$stack_dir"/{bin,drush,setup,phpmyadmin/app,phpmyadmin/tmp,tmp/sessions}
chmod 755 "$stack_dir"

# --- PHP entries ------------------------------------------------------------
for id in "${php_ids[@]}"; do
    d=$stack_dir/$id
    mkdir -p "$d"
    ln -s /usr/bin/php "$d/php"
    ln -s /usr/bin/php-cgi "$d/php-cgi"
    # The panel loads the MySQL client library from the first entry's folder.
    ln -s "$libmariadb" "$d/libmysql.so"
    render "$templates/php/php.ini.in" "$d/php.ini" \
        @PHP_ID@ "$id" @MYSQL_PORT@ "$mysql_port" @SESSION_DIR@ "$stack_dir/tmp/sessions"
done

# --- Apache -----------------------------------------------------------------
php_entries=""
for id in "${php_ids[@]}"; do
    render "$templates/apache/php-entry.conf.in" "$stack_dir/apache/conf/$id.part" \
        @PHP_ID@ "$id" @PHP_DIR@ "$stack_dir/$id" @MOD_PHP_SO@ "$mod_php"
    php_entries+=$(cat "$stack_dir/apache/conf/$id.part")$'\n\n'
    rm "$stack_dir/apache/conf/$id.part"
done
render "$templates/apache/httpd.conf.in" "$stack_dir/$apache_conf_rel" \
    @STACK_DIR@ "$stack_dir" @SITE_DIR@ "$site_dir" @APACHE_PORT@ "$apache_port" \
    @APACHE_PID_FILE@ "$stack_dir/$apache_pid_rel" \
    @APACHE_ERROR_LOG@ "$stack_dir/$apache_error_rel" \
    @APACHE_ACCESS_LOG@ "$stack_dir/$apache_access_rel" \
    @APACHE_FCGID_DIR@ "$stack_dir/apache/run/fcgid" \
    @APACHE_VHOSTS_FILE@ "$stack_dir/$apache_vhosts_rel" \
    @PMA_URL_DIR@ "$pma_url_dir" @PMA_APP_DIR@ "${pma_app%/}" \
    @PHP_ENTRIES@ "${php_entries%$'\n\n'}"
: > "$stack_dir/$apache_vhosts_rel"

# --- phpMyAdmin ---------------------------------------------------------------
# Debian's phpMyAdmin reads /etc/phpmyadmin/config.inc.php, a path it takes
# from libraries/vendor_config.php below its root folder. The stack's folder
# links every part of Debian's, but has its own vendor_config.php and entry
# points that make this folder the root; nothing under /etc is touched.
for entry in "$pma_source"/* ; do
    name=$(basename "$entry")
    if [ "$name" = libraries ]; then
        mkdir "$pma_app/libraries"
        for lib in "$entry"/*; do
            [ "$(basename "$lib")" = vendor_config.php ] || ln -s "$lib" "$pma_app/libraries/"
        done
    elif [[ $name == *.php ]] && grep -q "define('ROOT_PATH'" "$entry"; then
        render "$templates/phpmyadmin/entry.php.in" "$pma_app/$name" \
            @PMA_SOURCE@ "$pma_source" @PMA_ENTRY@ "$name"
    else
        ln -s "$entry" "$pma_app/"
    fi
done
# Without its own entry point the folder would serve phpMyAdmin with the
# configuration under /etc.
[ -f "$pma_app/index.php" ] && [ ! -L "$pma_app/index.php" ] ||
    die "$pma_source/index.php does not let its root folder be chosen: this phpMyAdmin cannot be served with the stack's configuration"
render "$templates/phpmyadmin/vendor_config.php.in" "$pma_app/libraries/vendor_config.php" \
    @PMA_SOURCE@ "$pma_source" @PMA_CONFIG@ "$pma_config" @PMA_TEMP_DIR@ "$pma_temp"
# The secret that encrypts the login cookie: 32 characters, as phpMyAdmin
# asks, none of them special in a PHP string.
pma_secret=$(head -c 24 /dev/urandom | base64 -w0)
render "$templates/phpmyadmin/config.inc.php.in" "$pma_config" @MYSQL_PORT@ "$mysql_port" \
    @PMA_SECRET@ "$pma_secret" @PMA_TEMP_DIR@ "$pma_temp"

# --- Codebase ---------------------------------------------------------------
mkdir -p "$site_dir"
if [ -n "$drupal_src" ]; then
    cp -a "$drupal_src/." "$site_dir/"
else
    cp -a "$templates/codebase/." "$site_dir/"
fi
mkdir -p "$site_dir/sites/default/files" "$site_dir/sites/all"
# The default site's settings.php is seeded as the panel seeds a new site's:
# from default.settings.php, or a bare PHP file when the codebase has none.
if [ ! -f "$site_dir/sites/default/settings.php" ]; then
    if [ -f "$site_dir/sites/default/default.settings.php" ]; then
        cp "$site_dir/sites/default/default.settings.php" "$site_dir/sites/default/settings.php"
    else
        printf '<?php\n' > "$site_dir/sites/default/settings.php"
    fi
fi
php -n "$templates/lib/settings-section.php" "$site_dir/sites/default/settings.php" \
    localhost "$apache_port" "" "$mysql_port" "$default_db"

# --- Setup script and drush -------------------------------------------------
cp "$templates/setup/orv-setup.php" "$templates/setup/schema.sql" "$templates/lib/site-db.php" \
   "$stack_dir/setup/"
printf "<?php\n// Written by make-stack.sh: the default codebase of this stack.\nreturn array('codebase' => '%s');\n" \
    "$site_dir" > "$stack_dir/setup/config.php"
if [ -n "$drush_src" ]; then
    if [ "$(basename "$drush_src")" = drush ]; then
        drush_dir=$(dirname "$drush_src")
    else
        drush_dir=$stack_dir/drush
        ln -s "$drush_src" "$drush_dir/drush"
    fi
else
    drush_dir=$stack_dir/drush
    cp "$templates/drush/drush" "$templates/drush/drush.php" "$templates/lib/site-db.php" "$drush_dir/"
    chmod 755 "$drush_dir/drush"
fi

# --- MariaDB ----------------------------------------------------------------
render "$templates/mysql/my.cnf.in" "$mysql_conf" \
    @STACK_DIR@ "$stack_dir" @MYSQL_PORT@ "$mysql_port" @MYSQL_USER@ "$mysql_user" \
    @MYSQL_PID_FILE@ "$stack_dir/$mysql_pid_rel" @MYSQL_ERROR_LOG@ "$stack_dir/$mysql_error_rel"
# The server writes below these folders as its own user; the option file
# and the install log stay the layout's.
if [ $as_root -eq 1 ]; then
    chown "$mysql_user:" "$stack_dir"/mysql/{data,run,logs,tmp,files}
fi
chmod 700 "$stack_dir/mysql/data" "$stack_dir/mysql/files"
if ! mariadb-install-db --defaults-file="$mysql_conf" --auth-root-authentication-method=normal \
        --skip-test-db > "$stack_dir/mysql/logs/install-db.log" 2>&1; then
    tail -n 20 "$stack_dir/mysql/logs/install-db.log" >&2
    die "mariadb-install-db failed"
fi

# The default site's database, made as the panel makes a site's database;
# the stand-in codebase also gets installed by the setup script, as a new
# site would be. A real Drupal codebase keeps an empty database for its own
# installer.
"$mysqld_bin" --defaults-file="$mysql_conf" > /dev/null 2>&1 &
mysqld_pid=$!
for _ in $(seq 300); do
    mariadb-admin --defaults-file="$mysql_conf" --connect-timeout=2 ping > /dev/null 2>&1 && break
    if ended "$mysqld_pid"; then
        wait "$mysqld_pid" 2>/dev/null || true
        mysqld_pid=""
        tail -n 20 "$stack_dir/$mysql_error_rel" >&2 || true
        die "MariaDB did not start on port $mysql_port"
    fi
    sleep 0.1
done
mariadb --defaults-file="$mysql_conf" -e \
    "CREATE DATABASE \`$default_db\`; GRANT ALL PRIVILEGES ON \`$default_db\`.* TO \`drupaluser\`@'localhost' IDENTIFIED BY ''; FLUSH PRIVILEGES" ||
    die "cannot create the default site's database"
if [ -z "$drupal_src" ]; then
    php -c "$stack_dir/${php_ids[0]}/php.ini" "$stack_dir/$setup_rel" finishinst \
        --profile="$(b64 orvane)" --site_name="$(b64 'Drupal')" --username="$(b64 admin)" \
        --password="$(b64 admin)" --email="$(b64 admin@localhost)" \
        --baseurl="$(b64 "http://localhost:$apache_port//")" > /dev/null ||
        die "the setup script failed for the default site"
fi
stop_mysqld

# --- Folders Apache's children write to --------------------------------------
# PHP's sessions (phpMyAdmin's login among them), phpMyAdmin's cache and the
# default site's files, for www-data only. A user other than root cannot
# give a folder away, but may grant www-data access to it (and, by default,
# to what is made in it) through an access control list.
web_dirs=("$site_dir/sites/default/files" "$stack_dir/tmp/sessions" "$stack_dir/phpmyadmin/tmp")
if [ $as_root -eq 1 ]; then
    chown -R "$web_user:$web_user" "${web_dirs[@]}"
    chmod 700 "$stack_dir/tmp/sessions" "$stack_dir/phpmyadmin/tmp"
else
    command -v setfacl > /dev/null || die "setfacl is missing (install acl, or run scripts/install-deps.sh)"
    chmod 700 "$stack_dir/tmp/sessions" "$stack_dir/phpmyadmin/tmp"
    for d in "${web_dirs[@]}"; do
        setfacl -R -m "u:$web_user:rwx,d:u:$web_user:rwx" "$d" 2> "$stack_dir/tmp/setfacl.err" ||
            die "cannot let $web_user write to $d ($(head -n 1 "$stack_dir/tmp/setfacl.err")): lay the stack out as root, or on a file system with access control lists"
    done
    rm -f "$stack_dir/tmp/setfacl.err"
fi

# --- static.ini and dynamic.ini ---------------------------------------------
ini_write "$prog_dir/static.ini" \
    "[common]" \
    "drupalDir=." \
    "drupalLogsUrl=" \
    "phpmyadminDir=phpmyadmin" \
    "drushDir=$drush_dir" \
    "binToolsDir=$stack_dir/bin" \
    "installDir=$stack_dir" \
    "siteDir=$site_dir" \
    "oqVer=1.0" \
    "[help]" \
    "settingsStartup=https://mariadb.com/kb/en/starting-and-stopping-mariadb/" \
    "settingsPorts=https://httpd.apache.org/docs/2.4/bind.html" \
    "settingsLogs=https://httpd.apache.org/docs/2.4/logs.html" \
    "settingsConfigs=https://www.php.net/manual/en/configuration.file.php" \
    "settingsSites=https://www.drupal.org/docs/getting-started/multisite-drupal" \
    "mainPage=https://www.drupal.org/docs" \
    "editSite=https://www.drupal.org/docs/getting-started/multisite-drupal/set-up-a-multisite" \
    "importSite=https://mariadb.com/kb/en/mariadb-dump/" \
    "[apache]" \
    "name=Apache" \
    "executablePath=$apache_bin" \
    "configPath=$apache_conf_rel" \
    "configVhostsPath=$apache_vhosts_rel" \
    "versionParam=-v" \
    "versionRegex=Apache/([0-9.]+)" \
    "accessLogPath=$apache_access_rel" \
    "errLogPath=$apache_error_rel" \
    "pidFile=$apache_pid_rel" \
    "[mysql]" \
    "name=MySQL" \
    "executablePath=$mysqld_bin" \
    "clientExecutablePath=/usr/bin/mariadb" \
    "mysqlDumpPath=/usr/bin/mariadb-dump" \
    "mysqlAdminPath=/usr/bin/mariadb-admin" \
    "configPath=$mysql_conf_rel" \
    "versionParam=--version" \
    "versionRegex=Ver ([0-9.]+)" \
    "errLogPath=$mysql_error_rel" \
    "pidFile=$mysql_pid_rel" \
    "[setupScript]" \
    "path=$setup_rel" \
    "[php/0]" \
    "id=${php_ids[0]}" \
    "executablePath=${php_ids[0]}/php" \
    "cgiExecutablePath=${php_ids[0]}/php-cgi" \
    "configPath=${php_ids[0]}/php.ini" \
    "[php/1]" \
    "id=${php_ids[1]}" \
    "executablePath=${php_ids[1]}/php" \
    "cgiExecutablePath=${php_ids[1]}/php-cgi" \
    "configPath=${php_ids[1]}/php.ini" \
    "[phpMyAdmin]" \
    "configPath=$pma_config"

ini_write "$prog_dir/dynamic.ini" \
    "[startup]" \
    "startStackOnPanelStart=1" \
    "stopStackOnPanelQuit=1" \
    "openSiteOnStartup=0" \
    "[services]" \
    "apachePort=$apache_port" \
    "mysqlPort=$mysql_port" \
    "activePhp=0" \
    "isPhpFastCgi=0" \
    "[dlgDirs]" \
    "selImportedSiteCodebase=" \
    "selImportedSiteDbDump=" \
    "[sites]" \
    "latestCreated=localhost" \
    "current=localhost" \
    "[sites/m_sites/0]" \
    "host=localhost" \
    "dbName=$default_db" \
    "drupalSiteDir=default" \
    "urlPath=" \
    "codebaseDir=" \
    "phpNum=10000"

finished=1
echo "make-stack: done. static.ini and dynamic.ini are in $prog_dir"
