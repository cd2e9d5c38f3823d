#!/usr/bin/env bash
# The umask a shared installation's folders need (002 or 007) leaves the server's own folders its
# own: a sample installation made and run under each, with a fresh home and no XDG data folder
# set, registers the sample application and queues its receipt (the sample has no mail server, so
# the run ends 5), and every folder the server made for itself on the way (~/.local,
# ~/.local/share, its data folder, the marks, the working folder) is 0700. The home itself is left
# open to its group when that group holds no other account (the running account's private group),
# as a home made under that umask is, and the server takes it. The installation's folder and the
# account's own folders in it are closed to other accounts' writes whatever the umask, the shared
# ones (made set-group-id here, as a shared installation has them) beside them; a settings folder
# another account owns or may write, put in place of the server's and naming a Sendmail program of
# its choosing, is refused at the start (status 1, a line naming the file, the level and what to
# change) and the program is not run; the run named by [ENVFILE=…] alone then goes on.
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
# Whether no account but the owner may write in the folder.
closedToOthers() { [ $((0$(stat -c %a "$1") & 022)) = 0 ]; }

# Another account's settings in place of the installation's own (as its group could put them there
# while it could write in the installation's folder): its copy of them, whose mail profile sends
# through a program of its choosing. $1: the installation, $2: the program.
swapSettings() {
    mv "$1/settings" "$1/settings.own"
    cp -a "$1/settings.own" "$1/settings"
    sed -e "s|\\(Submissions\\\\Transport=\\).*|\\1sendmail|" -e "s|\\(Submissions\\\\Sendmail=\\).*|\\1$2|" \
        "$1/settings.own/tavro/tavro-settings.ini" >"$1/settings/tavro/tavro-settings.ini"
    grep -qF "Sendmail=$2" "$1/settings/tavro/tavro-settings.ini"
}
putSettingsBack() { rm -rf "$1/settings"; mv "$1/settings.own" "$1/settings"; }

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
        check "umask $mask: the installation's folder is closed to others' writes ($(modeOf "$inst"))" closedToOthers "$inst"
        for folder in config user settings settings/tavro; do
            check "umask $mask: $folder/ is the account's own ($(modeOf "$inst/$folder"))" \
                test "$(modeOf "$inst/$folder")" = 700
        done

        # The settings swapped for another account's: refused before anything runs.
        chmod g+s "$inst/central" "$inst/data" "$inst/mail"
        program="$root/sendmail$mask"
        printf '#!/bin/sh\ntouch "%s.ran"\ncat >/dev/null\n' "$program" >"$program"
        chmod 755 "$program"
        settingsFile="$inst/settings/tavro/tavro-settings.ini"
        swaps=(open)
        [ "$(id -u)" = 0 ] && swaps+=(theirs)
        for swap in "${swaps[@]}"; do
            check "umask $mask, settings $swap: their settings name their program" swapSettings "$inst" "$program"
            case $swap in
            open) chmod 777 "$inst/settings"; level="$inst/settings/tavro"; mend="chmod o-w $inst/settings" ;;
            theirs) chown -R 65534:65534 "$inst/settings"; level="$inst/settings/tavro"; mend="" ;;
            esac
            rm -f "$home"/.local/share/tavro/TAVROLOG*.TXT
            status=0
            timeout 60 "$bin/tavro-server" '[START=CHECKALL]' '[END=AUTO]' </dev/null >/dev/null 2>"$root/stderr" || status=$?
            check "umask $mask, settings $swap: the run ends 1 ($status)" test "$status" = 1
            check "umask $mask, settings $swap: their program did not run" test ! -e "$program.ran"
            line="The settings file can't be used: the file '$settingsFile' is refused: another account can replace '$level'"
            check "umask $mask, settings $swap: the early log names the file and the level" \
                grep -qF "$line" <(cat "$home"/.local/share/tavro/TAVROLOG*.TXT)
            check "umask $mask, settings $swap: the error output too" grep -qF "$line" "$root/stderr"
            [ -z "$mend" ] || check "umask $mask, settings $swap: the line says what mends it" \
                grep -qF "the command that mends it: \`$mend\`" "$root/stderr"
            putSettingsBack "$inst"
        done
        # The installation's own settings, named by the run alone: the receipt stays queued as before.
        status=0
        env -u VELDISK -u VELNUM -u TAVRO_INSTALL_SETTINGS -u XDG_CONFIG_HOME timeout 60 "$bin/tavro-server" \
            "[ENVFILE=$inst/tavro.env]" '[START=CHECKALL]' '[END=AUTO]' </dev/null >/dev/null 2>"$root/stderr" || status=$?
        check "umask $mask: the run of its own settings ends 5 for the receipt still queued ($status)" test "$status" = 5
        echo "$passed" >"$root/passed$mask"
    ) || exit 1
    passed=$((passed + $(cat "$root/passed$mask")))
done
echo "umask runs: $passed passed, 0 failed"
