#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the packaged layout.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
for file in bin/trimora share/trimora/Trimora.ico share/applications/trimora.desktop \
            share/icons/hicolor/256x256/apps/trimora.png; do
    if [[ ! -f "$prefix/$file" ]]; then
        echo "missing from the installed layout: $file"
        exit 1
    fi
done
[[ -x "$prefix/bin/trimora" ]] || { echo "bin/trimora is not executable"; exit 1; }
echo "installed layout complete"
