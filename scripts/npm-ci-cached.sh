#!/usr/bin/env bash
# Installs Studio's npm packages (ui/node_modules) as `npm ci` does, from package-lock.json.
# usage: npm-ci-cached.sh <ui folder> <node> <npm>
#
# Every fresh clone would unpack the same packages again (about 15 s on two cores): the tree
# npm made is kept outside the repository, under the hash of the lock file, package.json and
# the node and npm versions, and a later install with the same inputs copies it (under half a
# second). A machine without that copy runs npm ci against the registry, and keeps the result.
# BRELVANO_NPM_CACHE_DIR moves the kept trees; BRELVANO_NPM_CACHE_DIR=off always runs npm ci.
set -euo pipefail
ui=$1
node=$2
npm=$3

cache_home=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
root=${BRELVANO_NPM_CACHE_DIR:-${cache_home:+$cache_home/brelvano/node_modules}}
root=${root:-off}
key=$({ cat "$ui/package-lock.json" "$ui/package.json"; "$node" --version; "$npm" --version; } | sha256sum | cut -c1-32)
kept=$root/$key

rm -rf "$ui/node_modules"
if [[ $root != off && -f $kept/complete ]]; then
  cp -a "$kept/node_modules" "$ui/node_modules"
  echo "studio: npm packages copied from $kept"
  exit 0
fi

(cd "$ui" && "$npm" ci --prefer-offline --no-audit --no-fund --loglevel=error)

# Kept only whole: the copy is made aside and renamed into place with its mark, so that an
# interrupted copy, or two builds keeping the same tree at once, never leave half a tree.
if [[ $root != off ]] && mkdir -p "$root" 2>/dev/null; then
  aside=$(mktemp -d "$root/.partial.XXXXXX")
  if cp -a "$ui/node_modules" "$aside/node_modules" && touch "$aside/complete" && mv -T "$aside" "$kept" 2>/dev/null; then
    echo "studio: npm packages kept in $kept"
  else
    rm -rf "$aside"
  fi
fi
