#!/bin/sh
# Runs a test program in a fresh network namespace of its own, where it may
# take its routes away without touching the machine's. The program learns
# the namespace it was started from, to make sure it is not in it. Where no
# namespace can be made (not root), the program runs as it is and its cases
# skip.
outer=$(readlink /proc/self/ns/net)
if unshare --net -- true 2>/dev/null; then
  exec unshare --net -- env CORVANE_TEST_OUTER_NETNS="$outer" "$@"
fi
exec "$@"
