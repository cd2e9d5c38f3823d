#!/usr/bin/env bash
# An Outbox mail that another account of the group keeps growing (a descriptor held open on it,
# extended sparse, no disk, whatever the run renames it to) never holds a scheduled run. One
# planted already larger than a mail may be (Limits/MailSizeMegabytes) is set aside in the
# profile's folder Undeliverable with one line naming it, never read to its end; one that starts
# growing once the run has claimed it goes as it was when claimed, no more. The run ends by itself,
# registers the sample application and sends its receipt once (through the run's SMTP server, when
# it has one).
set -euo pipefail
bin=${1:?build folder}
. "$(dirname "$0")/sampleruns.sh" growing

mails() { find "$1/new" "$1/cur" -type f 2>/dev/null | wc -l; }
log() { cat "$1"/central/TAVROLOG*.TXT; }
run() { # the installation's scheduled check; prints its exit status
    local status=0
    (
        set -a; . "$1/tavro.env"; set +a
        timeout 300 "$bin/tavro-server" '[START=CHECKALL]' '[END=AUTO]' </dev/null >/dev/null 2>"$root/stderr"
    ) || status=$?
    echo "$status"
}
# Grows the file $1 by $2 bytes every 10 ms, $3 times, through a descriptor opened now; with $4
# set, only once the file has been claimed (renamed to a name with ":sending").
grow() {
    perl -e '
        my ($path, $step, $times, $claimed) = @ARGV;
        open(my $f, "+<", $path) or die "$path: $!";
        if ($claimed) {
            my $link = "/proc/$$/fd/" . fileno($f);
            select(undef, undef, undef, 0.001) until readlink($link) =~ /:sending/;
        }
        my $size = -s $f;
        for (1 .. $times) { $size += $step; truncate($f, $size) or die; select(undef, undef, undef, 0.01) }
    ' "$1" "$2" "$3" "${4:-}" &
}

inst="$root/inst"
smtp=${TAVRO_TEST_SMTP:+smtp://$TAVRO_TEST_SMTP}
[ -n "$smtp" ] || [ "${CI:-}" != "true" ] || { echo "no SMTP server for the Outbox run" >&2; exit 1; }
TAVRO_SAMPLE_SMTP=$smtp "$bin/tavro-make-sample" "$inst" >/dev/null
printf '[Limits]\nMailSizeMegabytes=4\n' >>"$inst/settings/tavro/tavro-settings.ini"
outbox="$inst/mail/Submissions/.Outbox"
mkdir -p "$outbox/tmp" "$outbox/new" "$outbox/cur"
touch "$outbox/maildirfolder"
plant() { # file name, subject
    printf 'From: Building Control <submissions@sample.invalid>\r\nTo: ann@applicant.invalid\r\nSubject: %s\r\n\r\nbody\r\n' \
        "$2" >"$outbox/new/$1"
}
plant 1700000000.M3P3Q3.growing '{GROWING-1}'
plant 1700000001.M4P4Q4.later '{GROWING-2}'
grow "$outbox/new/1700000000.M3P3Q3.growing" $((64 << 20)) 3000 # to about 200 GB
growers=$!
grow "$outbox/new/1700000001.M4P4Q4.later" 65536 16 claimed # to 1 MiB, from its claim on
growers="$growers $!"
# The first is past the limit before the run starts.
until [ "$(stat -c %s "$outbox/new/1700000000.M3P3Q3.growing")" -gt $((8 << 20)) ]; do sleep 0.1; done
trap 'kill $growers 2>/dev/null || true; rm -rf "$root"' EXIT

status=$(run "$inst")
kill $growers 2>/dev/null || true
check "the run ends by itself ($status)" test "$status" = 0 -o "$status" = 5
check "the mail larger than a mail may be is set aside" test "$(mails "$inst/mail/Submissions/.Undeliverable")" = 1
check "with one line naming it and why" test "$(log "$inst" | grep -cF "THE MAIL \"{GROWING-1}\" ('1700000000.M3P3Q3.growing') IN THE OUTBOX OF SUBMISSIONS CAN'T BE READ: THE MAIL IS ")" = 1
check "the application is registered" "$bin/tavro-make-sample" --report "$inst"
if [ -n "$smtp" ]; then
    check "the receipt is sent once" test "$("$bin/tavro-make-sample" --report "$inst" | grep -cF ': delivered; a copy is in Sent Items')" = 1
    check "the receipt and the mail that grew once claimed went" test "$(mails "$inst/mail/Submissions/.Sent Items")" = 2
    check "nothing is left queued" test "$(mails "$outbox")" = 0
    sink=${TAVRO_TEST_SMTP_SINK:-}
    if [ -n "$sink" ]; then
        late=$(grep -lF 'Subject: {GROWING-2}' "$sink"/new/* 2>/dev/null | head -1 || true)
        check "the mail that grew once claimed arrived as it was then" test -n "$late" -a "$(stat -c %s "${late:-/}")" -lt 65536
    fi
fi
echo "growing outbox: $passed checks passed"
