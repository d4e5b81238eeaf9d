#!/bin/sh
# Lays out one version tree (bin/brelvano, VERSION) from a built program and packs it as
# the release archive the updater installs: a tar.gz of the tree's contents.
#   make_release_tree.sh <program> <version> <staging folder> <archive>
set -eu
program=$1 version=$2 stage=$3 archive=$4
rm -rf "$stage"
mkdir -p "$stage/bin"
cp "$program" "$stage/bin/brelvano"
chmod 0755 "$stage/bin/brelvano"
printf '%s\n' "$version" > "$stage/VERSION"
tar --owner=0 --group=0 --numeric-owner -C "$stage" -czf "$archive" bin VERSION
