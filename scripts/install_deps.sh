#!/usr/bin/env bash
# Installs what Kestrune needs to build, run and test on Debian 12. Safe to run again:
# only missing packages are installed.
set -euo pipefail

APT_PACKAGES=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-svg-dev
    libgl-dev
    # Fast first pass of the line-index scan (our own reader decides what it refuses).
    libsimdjson-dev
    # Markdown of the documentation dialog (GitHub-flavoured: tables, task lists).
    libcmark-gfm-dev libcmark-gfm-extensions-dev
    # Compressed datasets (.gz, .zst) are read and written through these libraries,
    # and the benchmarks compare with their command-line tools.
    zlib1g-dev libzstd-dev zstd gzip
    # The tokenizers' pre-tokenizing patterns need Unicode classes and look-ahead.
    libpcre2-dev
    # Plots of the statistics view.
    qt6-charts-dev
    # The update-check tests make a throw-away certificate for their local server.
    openssl
    xvfb xauth imagemagick x11-apps
    python3
    # kestrune-dask (distributed/): Dask's distributed scheduler and its dataframe
    # shuffle of the conversation hashes, run with /usr/bin/python3.
    python3-distributed python3-dask python3-pandas
    # Fonts for the window: text and the emoji some labels and buttons carry, and the
    # Chinese, Japanese and Korean text of datasets (no other installed font has it).
    fonts-dejavu-core fonts-noto-color-emoji fonts-noto-cjk
)
# Tools that may also come from outside the distribution's packages: installed from apt
# only when the command is missing.
APT_TOOLS=(nodejs:node npm:npm)

if [[ $(id -u) -eq 0 ]]; then
    SUDO=()
else
    SUDO=(sudo)
fi

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

for entry in "${APT_TOOLS[@]}"; do
    if ! command -v "${entry#*:}" >/dev/null 2>&1; then
        missing+=("${entry%%:*}")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Web components of the pages (the JSON tree editor) and the token encodings' ranks
# (tiktoken), pinned in package-lock.json.
# npm ci installs exactly the locked versions; it runs again only when they are missing
# or the lock file is newer than the installed tree.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ -f "$ROOT/package.json" ]]; then
    stamp="$ROOT/node_modules/.package-lock.json"
    if [[ ! -f "$ROOT/node_modules/vanilla-jsoneditor/standalone.js" || ! -f "$ROOT/node_modules/tiktoken/encoders/o200k_base.json" || ! -f "$stamp" || "$ROOT/package-lock.json" -nt "$stamp" ]]; then
        echo "Installing web components with npm"
        if [[ -f "$ROOT/package-lock.json" ]]; then
            (cd "$ROOT" && npm ci --no-audit --no-fund)
        else
            (cd "$ROOT" && npm install --no-audit --no-fund)
        fi
    fi
fi
