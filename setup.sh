#!/usr/bin/env bash
# Installs the Debian packages that building and testing the shell need. Safe to run again:
# packages that are already there are skipped, and the package lists are fetched only when
# something is missing.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libasio-dev libpcre2-dev libbrotli-dev libicu-dev
  googletest libgtest-dev
  xvfb xauth libx11-dev libxtst-dev zlib1g-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev minisign openssl
  # The Windows build and its tests under Wine, with a small window manager for Wine's windows
  # and pefile for checking the executable image.
  g++-mingw-w64-x86-64-posix wine wine64 jwm python3-pefile
  # clang and its libFuzzer runtime, for fuzz/run.sh only.
  clang-14 libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup.sh: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
