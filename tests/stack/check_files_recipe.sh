#!/usr/bin/env bash
# The README's recipe for a site made by an earlier version in another
# user's codebase, run as it stands there, as root: a site folder of root's
# with a files folder open to everybody. Another user ("nobody") has planted
# links to a root-only file and folder in it and, while the recipe runs,
# keeps making folders of its own there and swapping files and folders in
# them for such links. Whatever it does, no file or folder outside the tree
# changes, and once it has stopped, one more run leaves the whole site the
# codebase owner's, the files folder with the recipe's modes and ACL.
# No pipefail, as in check_stack.sh.
set -u

. "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
[ "$(id -u)" -eq 0 ] || fatal "this check runs as root (as the recipe does)"
id www-data > /dev/null 2>&1 || fatal "no www-data user (the apache2 package makes it)"
[ "$(sysctl -n fs.protected_hardlinks)" = 1 ] || fatal "fs.protected_hardlinks is off: the recipe stops there"
make_work

# The recipe: the indented block after "To bring such a site in line" in
# the README.
recipe=$(awk '
    /To bring such a site in line/ { found = 1 }
    found && /^    / { in_block = 1; print substr($0, 5); next }
    in_block { exit }' "$repo/README.md")
[ -n "$recipe" ] || fatal "no recipe in README.md"
run_recipe() {
    D=$D F=$F OWNER=$OWNER bash -c "$recipe" > "$out/recipe.$1" 2> "$out/recipe.$1.err"
}

# Root's own things, which the planted links name.
secret_dir=$work/root-only
mkdir -m 700 "$secret_dir"
echo "root's" > "$secret_dir/secret"
chmod 600 "$secret_dir/secret"
secret=$secret_dir/secret
# What may change about a file: type, mode, owner, group, ACL, content.
state() {
    stat -c '%F %a %U %G' "$1"
    getfacl -cp "$1" 2> /dev/null
    [ ! -f "$1" ] || md5sum < "$1"
}
secret_before=$(state "$secret")
secret_dir_before=$(state "$secret_dir")

# The older site in daemon's codebase: a site folder of root's with a
# settings.php of root's, its files folder and what is in it world-writable.
OWNER=daemon
codebase=$work/codebase
mkdir -p "$codebase/sites"
chown -R "$OWNER": "$codebase"
chmod 755 "$codebase" "$codebase/sites"
D=$codebase/sites/old.test
F=$D/files
mkdir -p "$F/old/deeper" "$F"/old/{a,b,c,d,e,f}
echo picture > "$F/old/picture.txt"
echo text > "$F/old/deeper/text.txt"
chmod -R a+rwX "$F"
chmod 755 "$D"
echo '<?php' > "$D/settings.php"
chmod 444 "$D/settings.php"
chown -R nobody:nogroup "$F/old/deeper"
# Planted in advance: links to root's file and folder, a FIFO.
setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '
    ln -s "$1" "$2/link-to-secret" && ln -s "$3" "$2/old/link-to-folder" && mkfifo -m 666 "$2/fifo"' \
    sh "$secret" "$F" "$secret_dir" || fatal "could not plant the links"

# nobody's swapping, until the stop file appears (or a minute has passed):
# a new folder wherever it may still write (one made after the chown stays
# its own, and it keeps its own ones open), and in each folder it may
# write, regular files and folders that turn into links to root's file and
# folder and back.
stop=$work/stop
cat > "$work/attack.pl" << 'EOF'
use strict;
my ($top, $secret, $secret_dir, $stop) = @ARGV;
my $end = time + 60;
my $n = 0;
my $own;
sub writable_folders {
    $own = 0;
    my @found = -w $top ? ($top) : ();
    my @todo = ($top);
    while (@todo) {
        my $d = shift @todo;
        opendir(my $dh, $d) or next;
        for my $e (readdir $dh) {
            next if $e eq '.' || $e eq '..';
            my $p = "$d/$e";
            next if -l $p || !-d _;
            push @todo, $p;
            # Its own folders it keeps open, whatever root made of them.
            if (-O _) { chmod 0777, $p; $own++; }
            push @found, $p if -w $p;
        }
        closedir $dh;
    }
    return @found;
}
until (-e $stop || time > $end) {
    my @folders = writable_folders();
    next unless @folders;
    $n++;
    if ($own < 8) {
        my $d = $folders[rand @folders];
        chmod 0777, "$d/mine$n" if mkdir "$d/mine$n";
    }
    # Every other turn the names are real, in between they are links: a
    # step that lists them in one turn and acts in the next follows them.
    for my $d (@folders) {
        for my $i (1 .. 4) {
            my ($f, $g) = ("$d/f$i", "$d/g$i");
            if ($n % 2) {
                if (open(my $fh, '>', "$f.new")) { print $fh "x"; close $fh; rename "$f.new", $f; }
                unlink $g; mkdir $g;
            } else {
                symlink $secret, "$f.lnk" and rename "$f.lnk", $f;
                rmdir $g; symlink $secret_dir, $g;
            }
        }
    }
}
EOF
setpriv --reuid=nobody --regid=nogroup --clear-groups perl "$work/attack.pl" "$F" "$secret" "$secret_dir" "$stop" \
    2> /dev/null &
attacker=$!
deadline=$(( $(now_ms) + 10000 ))
made_one() { [ -n "$(find "$F" -name 'mine*' -print -quit 2> /dev/null)" ]; }
until made_one || [ "$(now_ms)" -gt "$deadline" ]; do sleep 0.05; done
check "the attacker is at work" made_one

# Runs while the swapping goes on, as the README says to run again (each
# run gives the swaps another chance at a step that would follow a link).
for round in $(seq 40); do
    run_recipe "$round"
done
check "the attacker was still at work when the recipe ended" alive "$attacker"
touch "$stop"
wait "$attacker"

check "root's file is as it was" [ "$(state "$secret")" = "$secret_before" ]
check "root's folder is as it was" [ "$(state "$secret_dir")" = "$secret_dir_before" ]
check "the planted link is still a link to root's file" [ "$(readlink "$F/link-to-secret")" = "$secret" ]

# Once nobody has stopped, one more run finishes the tree.
run_recipe last
left=$(grep -v '^fs.protected_hardlinks' "$out/recipe.last")
check "the recipe's last line lists nothing after a run in peace" [ -z "$left" ]
[ -z "$left" ] || printf '%s\n' "$left" | head -n 20
wrong=$(find "$F" \( -type d ! -perm 0775 \) -o \( -type f ! -perm 0664 \))
check "every folder in the files folder is 0775 and every file 0664" [ -z "$wrong" ]
[ -z "$wrong" ] || printf '%s\n' "$wrong" | head -n 20
wrong=$(find "$D" ! -type l ! -user "$OWNER")
check "everything in the site folder is the codebase owner's" [ -z "$wrong" ]
[ -z "$wrong" ] || printf '%s\n' "$wrong" | head -n 20
no_acl=$(find "$F" \( -type d -o -type f \) -exec sh -c \
    'getfacl -cp "$1" | grep -q "^user:www-data:rw" || echo "$1"' sh {} \;)
check "the web server has the ACL on everything" [ -z "$no_acl" ]
no_default=$(find "$F" -type d -exec sh -c \
    'getfacl -cp "$1" | grep -q "^default:user:www-data:rwx" && getfacl -cp "$1" | grep -q "^default:user:daemon:rwx" || echo "$1"' sh {} \;)
check "every folder passes the web server's and the owner's ACL on to what is made in it" [ -z "$no_default" ]
check "the files' content is kept" [ "$(cat "$F/old/deeper/text.txt")" = text ]
finish
