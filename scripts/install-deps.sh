#!/usr/bin/env bash
# Installs the Debian packages the project needs that are missing.
# Uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  qt6-base-dev qt6-qpa-plugins
  zlib1g-dev libjpeg62-turbo-dev libpng-dev
  libgtest-dev libbenchmark-dev
  libspng-dev imagemagick python-matplotlib-data
  clang libclang-rt-14-dev
  fonts-ipafont-gothic fonts-ipafont-mincho fonts-dejavu-core
  # Metric stand-ins for the faces metafiles name most (Arial, Times New
  # Roman, Courier New, Calibri, Cambria), and faces holding the characters
  # of the symbol fonts (Symbol, Wingdings, Webdings).
  fonts-liberation2 fonts-crosextra-carlito fonts-crosextra-caladea
  fonts-opensymbol fonts-symbola
  xvfb openbox xdotool
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
