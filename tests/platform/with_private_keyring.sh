#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked GNOME Keyring and a
# throwaway home folder, so that a test never reaches the user's own keyring. The command
# sees ORVANE_TEST_PRIVATE_KEYRING=1 once the keyring answers.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/run" "$tmp/data" "$tmp/config"
chmod 700 "$tmp/run"
# An unencrypted "login" keyring as the default collection, so that storing needs no prompt.
# With ORVANE_TEST_KEYRING_PASSWORD set, the daemon makes the login keyring itself, encrypted
# with that password, so that a test can lock it.
mkdir -p "$tmp/data/keyrings"
if [ -z "${ORVANE_TEST_KEYRING_PASSWORD:-}" ]; then
  printf '[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' \
    > "$tmp/data/keyrings/login.keyring"
  printf 'login' > "$tmp/data/keyrings/default"
  chmod 600 "$tmp/data/keyrings/login.keyring" "$tmp/data/keyrings/default"
fi
HOME="$tmp" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
export HOME XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME
unset DBUS_SESSION_BUS_ADDRESS
# A keyring that can be locked shows no unlock prompt: the session has no display, and the
# prompt fails at once as a cancelled one does.
if [ -n "${ORVANE_TEST_KEYRING_PASSWORD:-}" ]; then unset DISPLAY WAYLAND_DISPLAY; fi
status=0
dbus-run-session -- sh -c '
  printf "%s" "${ORVANE_TEST_KEYRING_PASSWORD:-}" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 1
  ORVANE_TEST_PRIVATE_KEYRING=1 "$@"' sh "$@" || status=$?
exit "$status"
