#!/bin/sh
# Makes the PNG decoding corpus in the folder given as the first argument:
# a photo and two screenshots from pictures that come with installed packages,
# enlarged to a few megapixels and written as RGB, RGBA, palette, grey, 16-bit
# and interlaced files. Prints one line per file made; exits with 2 when
# ImageMagick's convert is missing.
set -eu

out=${1:?usage: make-png-corpus.sh OUTPUT_FOLDER}
command -v convert >/dev/null 2>&1 || { echo "convert (ImageMagick) not found" >&2; exit 2; }
mkdir -p "$out"

# The first picture of a list that exists, else ImageMagick's built-in one.
first_of() {
  fallback=$1
  shift
  for candidate in "$@"; do
    if [ -r "$candidate" ]; then echo "$candidate"; return; fi
  done
  echo "$fallback"
}

photo=$(first_of rose: \
  /usr/share/desktop-base/active-theme/wallpaper/contents/images/1920x1080.png \
  /usr/share/backgrounds/gnome/adwaita-l.jpg \
  /usr/lib/google-cloud-sdk/platform/gsutil/third_party/requests/ext/flower-of-life.jpg)
screenshot=$(first_of wizard: \
  /usr/share/doc/valgrind/html/images/kcachegrind_xtree.png \
  /usr/share/doc/valgrind/html/images/dh-tree.png)
chart=$(first_of logo: \
  /usr/share/doc/nodejs/contributing/doc_img/compare-boxplot.png \
  /usr/share/doc/valgrind/html/images/dh-tree.png)
icon=$(first_of logo: \
  /usr/share/icons/Adwaita/512x512/mimetypes/image-x-generic.png \
  /usr/share/icons/Adwaita/512x512/places/folder-pictures.png)

echo "PNG corpus from: $photo (photo), $screenshot (screenshot), $chart (chart), $icon (icon)" >&2

# A photo: enlarged smoothly to 3000 x 2000, with grain so that it does not
# compress like a drawing. Screenshots: enlarged by pixel copies, sharp edges.
base=$out/photo-base.miff
convert "$photo" -strip -alpha off -resize '3000x2000!' -attenuate 0.5 +noise Gaussian "$base"
shot=$out/screenshot-base.miff
convert "$screenshot" -strip -alpha off -filter Point -resize 3000x2000 "$shot"

# make NAME FORMAT INPUT OPTIONS...: writes FORMAT:NAME.png.
make() {
  name=$1
  format=$2
  shift 2
  convert "$@" -strip "$format:$out/$name.png"
  echo "$name.png"
}

make photo-rgb PNG24 "$base"
make photo-palette PNG8 "$base" -dither FloydSteinberg -colors 256
make photo-grey PNG "$base" -colorspace Gray -define png:color-type=0 -depth 8
make photo-rgb16 PNG48 "$base" -depth 16
make photo-interlaced PNG24 "$base" -interlace PNG
make screenshot-rgb PNG24 "$shot"
make screenshot-palette PNG8 "$shot" +dither -colors 256
make chart-rgba PNG32 "$chart" -filter Point -resize 2500x2500
make icon-rgba PNG32 "$icon" -resize 2048x2048
make icon-rgba16 PNG64 "$icon" -resize 2048x2048 -depth 16
rm -f "$base" "$shot"
