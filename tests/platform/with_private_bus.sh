#!/bin/sh
# Runs a command inside a private D-Bus session whose bus also stands in for the system bus,
# so that a test can offer its own fake system services. The command sees
# ORVANE_TEST_PRIVATE_SYSTEM_BUS=1.
set -eu
unset DBUS_SESSION_BUS_ADDRESS
exec dbus-run-session -- sh -c '
  DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" ORVANE_TEST_PRIVATE_SYSTEM_BUS=1 exec "$@"' sh "$@"
