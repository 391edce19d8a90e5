#!/usr/bin/env bash
# Installs the Debian packages zel needs to build and test, when missing.
# Usage: scripts/deps.sh [extra-package ...]
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libpng-dev zlib1g-dev libdeflate-dev libfreetype-dev libjpeg62-turbo-dev libgif-dev libwebp-dev
  libharfbuzz-dev libfribidi-dev libfontconfig-dev
  libgtest-dev
  libcairo2-dev
  python3 python3-fonttools python3-pil
  fonts-dejavu-core fonts-liberation
  fonts-kacst fonts-lohit-deva fonts-vlgothic fonts-freefont-ttf fonts-noto-color-emoji
  clang libclang-rt-14-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps: missing packages and not root; install them with apt-get: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
