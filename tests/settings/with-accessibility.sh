#!/bin/sh
# Runs a test program on a desktop of its own where Qt turns accessibility
# on: an X display, a private session bus, and on it a stand-in of the
# accessibility bus's launcher, which Qt's AT-SPI bridge asks for the bus
# address before it goes active. Usage: with-accessibility.sh BUS_CONFIG PROGRAM [ARGS...]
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

/usr/bin/python3 -m dbusmock org.a11y.Bus /org/a11y/bus org.a11y.Bus >/dev/null 2>&1 &
launcher=$!
gdbus wait --session --timeout 20 org.a11y.Bus
# The accessibility bus is this same private bus.
gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.freedesktop.DBus.Mock.AddMethod \
    org.a11y.Bus GetAddress '' s "ret = '$DBUS_SESSION_BUS_ADDRESS'" >/dev/null

QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$@"
