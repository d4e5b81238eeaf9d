#!/usr/bin/env bash
# Installs the built program for this user as the first version of the per-user tree the
# updater maintains, with a desktop entry on its launcher:
#   $XDG_DATA_HOME/com.tivrelund.brelvano/versions/<v>/{bin/brelvano,VERSION}
#   $XDG_DATA_HOME/com.tivrelund.brelvano/current -> versions/<v>
#   $XDG_DATA_HOME/com.tivrelund.brelvano/bin/brelvano (the launcher)
#   $XDG_DATA_HOME/applications/com.tivrelund.brelvano.desktop
# Usage: scripts/install-user.sh [build folder]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
program="$build/app/brelvano"
[[ -x "$program" ]] || { echo "install-user: $program is not built" >&2; exit 1; }
version=$(sed -n 's/^BRELVANO_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -n "$version" ]] || { echo "install-user: no BRELVANO_VERSION in $build/CMakeCache.txt" >&2; exit 1; }

data=${XDG_DATA_HOME:-$HOME/.local/share}
root="$data/com.tivrelund.brelvano"
mkdir -p "$root/versions" "$root/bin" "$data/applications"
stage=$(mktemp -d "$root/versions/.staging-XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/bin"
install -m 0755 "$program" "$stage/bin/brelvano"
printf '%s\n' "$version" > "$stage/VERSION"
rm -rf "$root/versions/$version"
mv "$stage" "$root/versions/$version"
trap - EXIT
ln -sfn "versions/$version" "$root/current.new"
mv -T "$root/current.new" "$root/current"
install -m 0755 "$here/app/packaging/launcher.sh" "$root/bin/brelvano"

cat > "$data/applications/com.tivrelund.brelvano.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Brelvano
Comment=Present chosen windows in a video meeting
Exec="$root/bin/brelvano"
Terminal=false
Categories=AudioVideo;Video;
StartupWMClass=com.tivrelund.brelvano
ENTRY
echo "install-user: Brelvano $version in $root (start it with $root/bin/brelvano)"
