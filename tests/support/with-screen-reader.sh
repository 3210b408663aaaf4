#!/bin/sh
# Runs a test program on a desktop of its own with the accessibility stack a
# screen reader uses: an X display, a private session bus, and on it
# at-spi2-core's bus launcher, which starts the accessibility bus and its
# registry. The screen reader is switched on in the desktop's settings, as
# Orca does, so Qt's AT-SPI bridge turns itself on as on a user's desktop.
# Usage: with-screen-reader.sh BUS_CONFIG PROGRAM [ARGS...]
set -eu
config=$1
shift
dir=$(mktemp -d)
xvfb='' bus='' launcher=''
cleanup() {
    for pid in $launcher $bus $xvfb; do kill "$pid" 2>/dev/null || true; done
    [ -n "$dir" ] && [ -d "$dir" ] && rm -r -- "$dir"
}
trap cleanup EXIT INT TERM

mkdir -m 700 "$dir/run" "$dir/home" "$dir/config"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" GSETTINGS_BACKEND=keyfile

Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/display" 2>/dev/null &
xvfb=$!
dbus-daemon --config-file="$config" --nofork --print-address=4 4>"$dir/bus" 2>/dev/null &
bus=$!
# Both write their address once they listen.
tries=0
until [ -s "$dir/display" ] && [ -s "$dir/bus" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { echo "Xvfb or dbus-daemon did not start" >&2; exit 2; }
    sleep 0.05
done
DISPLAY=":$(head -n1 "$dir/display")"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$dir/bus")
export DISPLAY DBUS_SESSION_BUS_ADDRESS

gsettings set org.gnome.desktop.a11y.applications screen-reader-enabled true
# The launcher hands out the accessibility bus's address on the session bus.
env -u DISPLAY /usr/libexec/at-spi-bus-launcher --launch-immediately 2>/dev/null &
launcher=$!
gdbus wait --session --timeout 20 org.a11y.Bus

unset NO_AT_BRIDGE
# No GL: Mesa's driver, loaded and unloaded again, leaves an allocation the
# leak checker cannot name; these pages draw without it.
QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none "$@"
