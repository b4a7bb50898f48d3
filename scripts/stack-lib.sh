# Helpers shared by make-stack.sh, stack-ports.sh and run.sh; sourced, not
# run. The including script sets `me` (its name for messages) first.

die() {
    echo "$me: $*" >&2
    exit 1
}

# valid_port VALUE: a TCP port number from 1 to 65535.
valid_port() {
    [[ $1 =~ ^[0-9]{1,5}$ ]] && [ "$1" -ge 1 ] && [ "$1" -le 65535 ]
}

# ini_get FILE GROUP KEY: the value as written (the line's CR dropped);
# fails when the group has no such key.
ini_get() {
    awk -v group="[$2]" -v key="$3" '
        { sub(/\r$/, "") }
        /^\[/ { in_group = ($0 == group); next }
        in_group && index($0, key "=") == 1 { print substr($0, length(key) + 2); found = 1; exit }
        END { exit found ? 0 : 1 }' "$1"
}

# abs_path BASE PATH: PATH when absolute, else below BASE (the panel's rule
# for the paths of static.ini).
abs_path() {
    case $2 in
        /*) printf '%s\n' "$2" ;;
        *) printf '%s\n' "$1/$2" ;;
    esac
}

# replace_file FILE: standard input becomes FILE's new content. It is
# written whole beside FILE and then renamed over it with FILE's mode,
# owner and group, so that a failure leaves the old file as it was.
replace_file() {
    local file=$1 tmp
    tmp=$(mktemp "$file.new.XXXXXX") || return 1
    if cat > "$tmp" && chmod --reference="$file" "$tmp" && chown --reference="$file" "$tmp" &&
        mv -f "$tmp" "$file"; then
        return 0
    fi
    rm -f "$tmp"
    return 1
}

# edit_file FILE SED-ARGS...: FILE through sed (bytes as they are: the
# stack's configuration files are not necessarily UTF-8), put in place with
# replace_file.
edit_file() {
    local file=$1 text
    shift
    text=$(LC_ALL=C sed -E "$@" "$file" && printf x) || return 1
    printf '%s' "${text%x}" | replace_file "$file"
}

# port_listeners PORT: the listening TCP sockets on PORT, any address, with
# their processes where this user may see them; nothing when it is free.
port_listeners() {
    ss -Hltnp "sport = :$1" 2>/dev/null
}

# port_holders PORT: the ids of the processes that listen on PORT.
port_holders() {
    port_listeners "$1" | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u
}

# pid_file_process FILE: the id in a pid file when that process lives (a
# zombie has ended).
pid_file_process() {
    local pid st
    pid=$(tr -dc '0-9' 2>/dev/null < "$1") || return 1
    [ -n "$pid" ] || return 1
    st=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
    st=${st##*) }
    [ "${st%% *}" != Z ] || return 1
    printf '%s\n' "$pid"
}

# describe_port PORT: "port N is already in use" with the processes that
# hold it (those this user may see), for a message.
describe_port() {
    local who
    who=$(port_listeners "$1" | grep -o '"[^"]*",pid=[0-9]*' |
          sed -E 's/^"(.*)",pid=([0-9]+)$/\1 (process \2)/' | sort -u | paste -sd ',' | sed 's/,/, /g')
    printf 'port %s is already in use%s' "$1" "${who:+ by $who}"
}

# panel_pids PROGRAM: the ids of root's running processes started as
# PROGRAM (an absolute path; the first word of their command line). Any
# user may give a process that name: only one whose user ids are all root's
# can be the panel.
panel_pids() {
    local f argv0 pid uids
    for f in /proc/[0-9]*/cmdline; do
        argv0=""
        IFS= read -r -d '' argv0 2>/dev/null < "$f" || true
        [ "$argv0" = "$1" ] || continue
        pid=${f#/proc/}
        pid=${pid%/cmdline}
        uids=$(awk '$1 == "Uid:" { print $2, $3, $4, $5 }' "/proc/$pid/status" 2>/dev/null) || continue
        [ "$uids" = "0 0 0 0" ] || continue
        printf '%s\n' "$pid"
    done
}
