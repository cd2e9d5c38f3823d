# Sourced by the scripts that run the server on sample installations: a throwaway root folder
# (removed on exit), the run's environment without a display, and check(), which counts what
# passed and ends the script at the first that did not.
root=$(mktemp -d "/tmp/tavro-${1:?name}.XXXXXX")
trap 'rm -rf "$root"' EXIT
passed=0
check() { # description, then a command that must succeed
    local what=$1; shift
    if "$@"; then passed=$((passed + 1)); else echo "FAILED: $what" >&2; exit 1; fi
}
export TAVRO_APP_DIR="$bin" XDG_DATA_HOME="$root/xdg-data"
export XDG_RUNTIME_DIR="$root/run" LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM TAVRO_SAMPLE_SMTP
