#!/bin/sh
# Installs the build under another prefix into a staging directory, as a packager
# does, and checks that the tool's link lands under that prefix and resolves.
#   install_test.sh <build-dir>
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /opt/io > /dev/null
link=$stage/opt/io/bin/imageops
[ -L "$link" ] || { echo "no link at $link"; exit 1; }
[ -x "$link" ] || { echo "dangling link: $link -> $(readlink "$link")"; exit 1; }
if [ -e "$stage/usr/local/bin/imageops" ] || [ -L "$stage/usr/local/bin/imageops" ]; then
    echo "a link was left under the configured prefix"
    exit 1
fi
"$link" --version
