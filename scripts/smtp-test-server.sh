#!/usr/bin/env bash
# A throwaway SMTP server on loopback for the tests: every mail it takes lands in a maildir.
#   smtp-test-server.sh start DIR [PORT]   start on PORT (a free one if omitted); mails go to DIR/sink;
#                                          print "127.0.0.1:PORT" for TAVRO_TEST_SMTP
#   smtp-test-server.sh stop DIR           stop it and remove DIR
set -euo pipefail

cmd=${1:?start|stop}
dir=${2:?folder}

. "$(dirname "$0")/free-port.sh"

case "$cmd" in
  start)
    port=${3:-$(free_port 52525)}
    rm -rf "$dir"; mkdir -p "$dir/sink/tmp" "$dir/sink/new" "$dir/sink/cur"
    # Debian's python3 (a python3 earlier on PATH may not see python3-aiosmtpd); -n: keep our user.
    setsid /usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$port" -c aiosmtpd.handlers.Mailbox "$dir/sink" \
      >"$dir/server.log" 2>&1 </dev/null &
    echo $! >"$dir/pid"
    for _ in $(seq 1 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "127.0.0.1:$port"
        exit 0
      fi
      if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then break; fi
      sleep 0.1
    done
    cat "$dir/server.log" >&2
    kill "$(cat "$dir/pid")" 2>/dev/null || true
    exit 1
    ;;
  stop)
    if [ -f "$dir/pid" ]; then
      pid=$(cat "$dir/pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
    ;;
  *) echo "usage: $0 start|stop DIR [PORT]" >&2; exit 2 ;;
esac
