#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Safe to run again: apt-get skips what is there.
#
# Installing starts no service and configures no web server or database:
# phpMyAdmin's questions are answered beforehand (no database of its own, no
# web server to set up), and while apt-get runs, a policy-rc.d that refuses
# every service start is in place unless the machine already has one. The
# stack's layout runs its own servers from these packages.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev libgtk-3-dev libapr1-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest
  xvfb xauth xdotool imagemagick
  mariadb-server mariadb-client libmariadb3 libmariadb-dev
  apache2 libapache2-mod-php libapache2-mod-fcgid php-cli php-cgi php-mysql
  phpmyadmin php-mbstring php-xml
  curl iproute2 procps xdg-utils acl dbus-daemon
)

# The panel feeds dumps to the mariadb client with --sandbox (no client
# command such as \! may run as root); the client has it from 10.11.8 on.
check_client_sandbox() {
  local help
  help=$(mariadb --no-defaults --help 2>/dev/null || true)
  if ! grep -q -- '^  --sandbox' <<< "$help"; then
    echo "install-deps: the mariadb client has no --sandbox option ($(mariadb --version 2>&1 | head -n 1));" \
      "MariaDB 10.11.8 or later is needed" >&2
    exit 1
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  check_client_sandbox
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo > /dev/null; then SUDO=sudo; else SUDO=pkexec; fi
fi
export DEBIAN_FRONTEND=noninteractive

printf '%s\n' "phpmyadmin phpmyadmin/dbconfig-install boolean false" \
  "phpmyadmin phpmyadmin/reconfigure-webserver multiselect" | $SUDO debconf-set-selections

policy=/usr/sbin/policy-rc.d
marker="# installed for the duration of scripts/install-deps.sh"
remove_policy() {
  if $SUDO grep -qxF "$marker" "$policy" 2>/dev/null; then
    $SUDO rm -f "$policy"
  fi
}
if [ ! -e "$policy" ]; then
  trap remove_policy EXIT
  printf '#!/bin/sh\n%s\nexit 101\n' "$marker" | $SUDO tee "$policy" > /dev/null
  $SUDO chmod 755 "$policy"
fi

# Another apt-get (an unattended upgrade) may hold the lock for a while.
apt_install() {
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
}
if ! apt_install; then
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
  apt_install
fi
check_client_sandbox
