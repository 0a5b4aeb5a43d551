#!/usr/bin/env bash
# Installs the Debian packages the project needs that are missing.
# Uses sudo when not run as root.
#
#   scripts/install-deps.sh          everything: building, running, packaging,
#                                    the tests, benchmarks and fuzzing (make test)
#   scripts/install-deps.sh run      building and running the program (make run,
#                                    make install)
#   scripts/install-deps.sh package  that and what making the .deb needs
set -euo pipefail

# What building and running the program needs.
run_packages=(
  cmake ninja-build g++ make pkg-config
  qt6-base-dev qt6-qpa-plugins
  # Qt's own dialogs and buttons in Japanese, and Qt on Wayland.
  qt6-translations-l10n qt6-wayland
  zlib1g-dev libjpeg62-turbo-dev
  fonts-ipafont-gothic fonts-ipafont-mincho fonts-dejavu-core
  # Metric stand-ins for the faces metafiles name most (Arial, Times New
  # Roman, Courier New, Calibri, Cambria), and faces holding the characters
  # of the symbol fonts (Symbol, Wingdings, Webdings).
  fonts-liberation2 fonts-crosextra-carlito fonts-crosextra-caladea
  fonts-opensymbol fonts-symbola
)

# What making the Debian package adds: dpkg-shlibdeps finds the libraries
# the programs need, and CPack asks file which files are programs.
package_packages=(
  dpkg-dev file
)

# Everything: the above, and what the tests, benchmarks and fuzzing need.
packages=(
  "${run_packages[@]}"
  "${package_packages[@]}"
  libpng-dev
  libgtest-dev libbenchmark-dev
  # The benchmarks' references and corpus: libspng beside libpng, ImageMagick
  # and Matplotlib's sample photographs for the PNG corpus, xclock for the
  # idle photo stand.
  libspng-dev imagemagick python-matplotlib-data x11-apps
  clang libclang-rt-14-dev
  xvfb openbox xdotool
  # The installed program's tests: xprop reads the windows' icons, the
  # validators check the desktop entry and the metainfo, man renders the
  # manual pages, the MIME database names the picture types, and Weston is
  # the Wayland compositor the program is tried under.
  x11-utils desktop-file-utils appstream man-db shared-mime-info weston
)

case "${1:-all}" in
  run) wanted=("${run_packages[@]}") ;;
  package) wanted=("${run_packages[@]}" "${package_packages[@]}") ;;
  all) wanted=("${packages[@]}") ;;
  *) echo "usage: $0 [run|package]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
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
