#!/usr/bin/env bash
# Installs the Debian packages the build needs, but only when one is missing.
set -euo pipefail

packages=(g++ cmake make pkg-config libssl-dev openssl ca-certificates libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev qt6-qpa-plugins
          # The window's tests on an X server of their own, with a window manager,
          # a person's clicks and the window manager's close.
          xvfb openbox xdotool wmctrl)
# Extra packages a target needs (make fuzz passes clang and its fuzzer runtime).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
