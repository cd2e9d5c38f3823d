#!/usr/bin/env bash
# A throwaway PostgreSQL server on loopback for the tests.
#   pg-test-server.sh start DIR [PORT]   initdb into DIR, start on PORT (a free one if omitted),
#                                        print the connection text for TAVRO_TEST_PG
#   pg-test-server.sh stop DIR           stop it and remove DIR
set -euo pipefail

cmd=${1:?start|stop}
dir=${2:?folder}
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)

as_postgres() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

. "$(dirname "$0")/free-port.sh"

case "$cmd" in
  start)
    port=${3:-$(free_port 55432)}
    rm -rf "$dir"; mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
    chmod 700 "$dir"
    as_postgres "$pgbin/initdb" -D "$dir" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >"$dir.initdb.log" 2>&1 \
      || { cat "$dir.initdb.log" >&2; exit 1; }
    as_postgres "$pgbin/pg_ctl" -D "$dir" -l "$dir/server.log" -w -t 30 \
      -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
      start >/dev/null
    echo "host=127.0.0.1 port=$port dbname=postgres user=postgres"
    ;;
  stop)
    if [ -f "$dir/postmaster.pid" ]; then
      as_postgres "$pgbin/pg_ctl" -D "$dir" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir" "$dir.initdb.log"
    ;;
  *) echo "usage: $0 start|stop DIR [PORT]" >&2; exit 2 ;;
esac
