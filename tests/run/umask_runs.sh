#!/usr/bin/env bash
# The umask a shared installation's folders need (002 or 007) leaves the server's own folders its
# own: a sample installation made and run under each, with a fresh home and no XDG data folder
# set, registers the sample application and queues its receipt (the sample has no mail server, so
# the run ends 5), and every folder the server made for itself on the way (~/.local,
# ~/.local/share, its data folder, the marks, the working folder) is 0700. The home itself is left
# open to its group when that group holds no other account (the running account's private group),
# as a home made under that umask is, and the server takes it.
set -euo pipefail
bin=${1:?build folder}
. "$(dirname "$0")/sampleruns.sh" umask

# Whether the running account's group holds no other account: named as the account, no other
# member, no other account's primary group.
privateGroup() {
    local gid name
    gid=$(id -g); name=$(id -un)
    [ "$(id -gn)" = "$name" ] || return 1
    [ -z "$(getent group "$gid" | cut -d: -f4 | tr ',' '\n' | grep -vxF -e "$name" -e '')" ] || return 1
    [ "$(getent passwd | awk -F: -v g="$gid" '$4 == g' | wc -l)" = 1 ]
}
modeOf() { stat -c %a "$1"; }

for mask in 002 007; do
    inst="$root/inst$mask"
    home="$root/home$mask"
    (
        umask "$mask"
        if privateGroup; then mkdir "$home"; else mkdir -m 0755 "$home"; fi
        "$bin/tavro-make-sample" "$inst" >/dev/null
        set -a; . "$inst/tavro.env"; set +a
        unset XDG_DATA_HOME
        export HOME="$home"
        status=0
        timeout 60 "$bin/tavro-server" '[START=CHECKALL]' '[END=AUTO]' </dev/null >/dev/null 2>"$root/stderr" || status=$?
        log() { cat "$inst"/central/TAVROLOG*.TXT; }
        check "umask $mask: the check ends 5 for the queued receipt ($status)" test "$status" = 5
        check "umask $mask: the package registered" bash -c 'grep -qF "$(printf "\tApp processed successfully")" "$0"/central/TAVROLOG*.TXT' "$inst"
        check "umask $mask: its mark had its place" bash -c '! grep -qi "has no place" "$0"/central/TAVROLOG*.TXT "$1"/.local/share/tavro/TAVROLOG*.TXT 2>/dev/null' "$inst" "$home"
        check "umask $mask: nothing refused at the start" bash -c '! grep -q "DATA FOLDER" "$0"/.local/share/tavro/TAVROLOG*.TXT 2>/dev/null' "$home"
        check "umask $mask: the receipt queued" grep -qF 'ER:A MAIL STAYS IN THE OUTBOX OF SUBMISSIONS' <(log)
        "$bin/tavro-make-sample" --report "$inst" >"$root/report"
        check "umask $mask: the report finds the application" grep -qF 'registered as submission' "$root/report"
        for folder in .local .local/share .local/share/tavro .local/share/tavro/Marks \
            .local/share/tavro/Marks/Registering .local/share/tavro/Temp .local/share/tavro/Temp/TAVRO; do
            check "umask $mask: ~/$folder is the account's own ($(modeOf "$home/$folder"))" \
                test "$(modeOf "$home/$folder")" = 700
        done
    ) || exit 1
    passed=$((passed + 13))
done
echo "umask runs: $passed passed, 0 failed"
