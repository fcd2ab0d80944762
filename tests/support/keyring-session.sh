#!/bin/sh
# Runs a command beside a real, unlocked Secret Service: gnome-keyring in the session bus this
# script runs in (start it with dbus-run-session), its login keyring made with the password in
# $KEYRING_PASSWORD (the daemon reads it on stdin). The daemon is stopped when the command ends.
#   dbus-run-session -- sh keyring-session.sh COMMAND [ARGS...]
# Exits with the command's status, or 75 when the keyring came up locked: gnome-keyring now and
# then leaves its new login keyring locked however often it is told the password, and only a new
# session helps, so the caller may simply try again.
set -u
: "${KEYRING_PASSWORD:=quorvane-keyring-test}"

bus() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    "org.freedesktop.DBus.$1" string:org.freedesktop.secrets 2>/dev/null
}
unlocked() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets/aliases/default \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
    grep -q 'boolean false'
}

printf '%s' "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
i=0
until bus NameHasOwner | grep -q true; do
  i=$((i + 1)); [ "$i" -lt 250 ] || { echo "keyring-session: the Secret Service did not start" >&2; exit 3; }
  sleep 0.02
done
keyring=$(bus GetConnectionUnixProcessID | awk '{print $2}')
i=0
until unlocked; do
  i=$((i + 1))
  if [ "$i" -ge 50 ]; then kill "$keyring" 2>/dev/null; echo "keyring-session: the keyring stayed locked" >&2; exit 75; fi
  sleep 0.02
done

"$@"
status=$?
kill "$keyring" 2>/dev/null
exit "$status"
