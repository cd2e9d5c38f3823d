#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test on SQLite and on a throwaway PostgreSQL server.
# Arguments go to ctest (e.g. -R Payments to run some of the tests).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVRO_BUILD_DIR:-$here/build}

bash "$here/scripts/setup-debian.sh"
# Every C++ file keeps the repository's .clang-format: a difference fails the run before the build.
bash "$here/scripts/check-format.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "$(nproc)"

scratch=$(mktemp -d /tmp/tavro-tests.XXXXXX)
chmod 755 "$scratch"
pgdir="$scratch/pgdata"
smtpdir="$scratch/smtp"
cleanup() {
  bash "$here/scripts/smtp-test-server.sh" stop "$smtpdir" || true
  bash "$here/scripts/pg-test-server.sh" stop "$pgdir" || true
  rm -rf "$scratch"
}
trap cleanup EXIT

if pg=$(bash "$here/scripts/pg-test-server.sh" start "$pgdir"); then
  export TAVRO_TEST_PG="$pg"
  echo "PostgreSQL for the tests: $TAVRO_TEST_PG"
else
  echo "PostgreSQL could not be started: its test cases will be skipped" >&2
  [ "${CI:-}" = "true" ] && exit 1
fi

if smtp=$(bash "$here/scripts/smtp-test-server.sh" start "$smtpdir"); then
  export TAVRO_TEST_SMTP="$smtp" TAVRO_TEST_SMTP_SINK="$smtpdir/sink"
  echo "SMTP server for the tests: $TAVRO_TEST_SMTP"
else
  echo "The SMTP server could not be started: its test cases will be skipped" >&2
  [ "${CI:-}" = "true" ] && exit 1
fi

# Tests never touch the real user's settings or runtime folders.
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8

ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 300 "$@"
