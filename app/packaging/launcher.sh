#!/bin/sh
# Brelvano's launcher in the per-user tree (<root>/bin/brelvano): starts whichever version
# <root>/current names, so that an update switches versions by moving one link. The
# desktop entry, the login item and a restart after an update all start this file.
root=$(dirname "$(dirname "$(readlink -f "$0")")")
exec "$root/current/bin/brelvano" "$@"
