#!/usr/bin/env bash
# Logs in to the stack's phpMyAdmin as a person would, through its login
# form, and prints the databases its database list shows, one per line.
#
#   pma_login.sh URL USER [PASSWORD]
#
# URL is phpMyAdmin's address (http://127.0.0.1:<port>/<folder>/). Exits 1
# with the reason (the page's error messages) on standard error when the
# login fails or the list cannot be read.
set -uo pipefail

[ $# -ge 2 ] || { echo "usage: pma_login.sh URL USER [PASSWORD]" >&2; exit 2; }
url=${1%/}/
user=$2
password=${3:-}
jar=$(mktemp)
page=$(mktemp)
trap 'rm -f "$jar" "$page"' EXIT

fail() {
    echo "pma_login: $*" >&2
    # phpMyAdmin reports what went wrong in its alert boxes.
    grep -o 'class="alert alert-danger[^>]*>[^<]*\(<[^/][^>]*>[^<]*\)*' "$page" |
        sed -E 's/<[^>]*>//g; s/^class="[^"]*"[^>]*>//; s/^[[:space:]]+//' | grep -v '^$' | head -n 5 >&2
    exit 1
}
get() { curl -sS --max-time 30 -c "$jar" -b "$jar" -o "$page" -w '%{http_code}' "$@"; }
hidden() { grep -o "name=\"$1\" value=\"[^\"]*\"" "$page" | head -n 1 | sed -E 's/.*value="([^"]*)"/\1/'; }

code=$(get "${url}index.php") || fail "no answer from ${url}index.php"
[ "$code" = 200 ] || fail "the login page answered HTTP $code"
token=$(hidden token)
session=$(hidden set_session)
[ -n "$token" ] && grep -q 'id="login_form"' "$page" || fail "no login form at ${url}index.php"

code=$(get --data-urlencode "pma_username=$user" --data-urlencode "pma_password=$password" \
    --data-urlencode "server=1" --data-urlencode "route=/" --data-urlencode "token=$token" \
    --data-urlencode "set_session=$session" "${url}index.php?route=/") || fail "the login request failed"
[ "$code" = 302 ] || fail "the login was refused (HTTP $code)"

code=$(get "${url}index.php?route=/server/databases") || fail "the database list did not answer"
[ "$code" = 200 ] || fail "the database list answered HTTP $code"
grep -q 'id="login_form"' "$page" && fail "the login did not hold: the login form came back"
# Each database of the list links to its structure page.
names=$(grep -o 'route=/database/structure&amp;db=[^"&]*' "$page" | sed 's/.*db=//' | sort -u)
[ -n "$names" ] || fail "the database list is empty"
printf '%s\n' "$names"
