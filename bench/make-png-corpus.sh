#!/bin/sh
# Makes the PNG decoding corpus in the folder given as the first argument:
# a photo and two screenshots from pictures that come with installed packages,
# enlarged to a few megapixels and written as RGB, RGBA, palette, grey, 16-bit
# and interlaced files; two real photographs that come with installed packages
# (a portrait from Matplotlib's sample data, a circuit board from the Rust
# documentation), enlarged four times; and pictures drawn here by ImageMagick:
# an editor and a terminal window as a screenshot tool saves them (the window
# with its transparent shadow), translucent artwork and a diagram on a
# transparent ground. Prints one line per file made; exits with 2 when
# ImageMagick's convert is missing. The file's name up to its first "-" is
# its class: photo, screenshot, or chart, icon, art and diagram (RGBA art).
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

portrait=$(first_of rose: /usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg)
# (unquoted: the toolchain's folder name varies)
board=$(first_of wizard: "$HOME"/.rustup/toolchains/*/share/doc/rust/html/embedded-book/assets/f3.jpg)

echo "PNG corpus from: $photo (photo), $screenshot (screenshot), $chart (chart), $icon (icon)," \
  "$portrait and $board (photographs)" >&2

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

# Real photographs, enlarged four times with a little grain.
make photo-portrait-rgb PNG24 "$portrait" -strip -alpha off -filter Lanczos -resize 400% -attenuate 0.3 +noise Gaussian
make photo-board-rgb PNG24 "$board" -strip -alpha off -filter Lanczos -resize 400% -attenuate 0.3 +noise Gaussian

# Text for the windows below, the same on every machine.
license=/usr/share/common-licenses/GPL-3
prose=$(head -c 6000 "$license")
code=$(sed -n 1,80p /usr/share/common-licenses/Apache-2.0)
listing=$(awk 'BEGIN { for (i = 1; i <= 60; i++)
  printf "-rw-r--r--  1 user user %9d Mar %2d 12:%02d IMG_%04d.JPG\n", (i * 7919) % 9000000 + 100000, i % 28 + 1, i % 60, i }')

# An editor: menu bar, file tree, tab, code and a second pane of text.
make screenshot-editor-rgb PNG24 -size 1920x1080 xc:'#fdf6e3' \
  -fill '#eee8d5' -draw 'rectangle 0,0 1920,34' -fill '#e4ddc8' -draw 'rectangle 0,34 250,1080' \
  -fill '#ffffff' -draw 'rectangle 250,34 520,64' -fill '#93a1a1' -draw 'rectangle 1500,64 1502,1080' \
  -font DejaVu-Sans -pointsize 14 -fill '#073642' -annotate +12+23 'File   Edit   View   Project   Build   Help' \
  -annotate +262+55 'album.txt' \
  -pointsize 13 -fill '#586e75' -annotate +14+60 "$(printf 'photos/\n  2023/\n  2024/\n    spring/\n    summer/\nnotes/\n  album.txt\n  prints.txt\nREADME')" \
  -font DejaVu-Sans-Mono -fill '#268bd2' -annotate +262+90 "$code" \
  -fill '#657b83' -annotate +1512+90 "$prose"

# A terminal window with rounded corners and its shadow on a transparent ground.
make screenshot-terminal-rgba PNG32 -size 1600x1000 xc:none \
  \( -size 1520x920 xc:none -fill '#300a24' -draw 'roundrectangle 0,0 1519,919 14,14' \
     -fill '#3c3b37' -draw 'roundrectangle 0,0 1519,40 14,14' -draw 'rectangle 0,20 1519,40' \
     -fill '#f46067' -draw 'circle 1490,20 1498,20' -fill '#f4c025' -draw 'circle 1464,20 1472,20' \
     -font DejaVu-Sans -pointsize 14 -fill '#dfdbd2' -annotate +660+26 'user@desk: ~/photos' \
     -font DejaVu-Sans-Mono -fill '#eeeeec' -annotate +12+64 "$(printf '$ ls -l ~/photos\n%s' "$listing")" \) \
  \( +clone -background black -shadow 60x18+0+12 \) +swap -background none -layers merge +repage \
  -gravity center -extent 1600x1000

# Translucent shapes over a gradient that fades out, and a diagram of boxes,
# lines and labels, both on a transparent ground.
make art-shapes-rgba PNG32 -size 2400x1600 xc:none \
  \( -size 2400x1600 radial-gradient:'rgba(255,170,60,0.95)-rgba(40,80,200,0)' \) -composite \
  -fill 'rgba(220,40,90,0.55)' -draw 'circle 700,600 700,180' \
  -fill 'rgba(30,160,120,0.6)' -draw 'circle 1500,900 1500,420' \
  -fill 'rgba(250,220,40,0.7)' -draw 'roundrectangle 1100,200 2200,700 80,80' \
  -fill 'rgba(60,60,200,0.45)' -draw 'polygon 200,1500 900,900 1400,1550' \
  -stroke 'rgba(20,20,20,0.8)' -strokewidth 12 -fill none -draw 'bezier 100,100 800,1400 1600,0 2300,1500'
make diagram-rgba PNG32 -size 2400x1600 xc:none -stroke '#1f3b57' -strokewidth 3 -fill 'rgba(230,240,255,0.9)' \
  -draw 'roundrectangle 100,100 600,300 20,20' -draw 'roundrectangle 900,100 1400,300 20,20' \
  -draw 'roundrectangle 1700,100 2200,300 20,20' -draw 'roundrectangle 500,700 1000,900 20,20' \
  -draw 'roundrectangle 1300,700 1800,900 20,20' -draw 'roundrectangle 900,1250 1400,1450 20,20' \
  -fill none -draw 'line 600,200 900,200' -draw 'line 1400,200 1700,200' -draw 'line 350,300 750,700' \
  -draw 'line 1150,300 1550,700' -draw 'line 750,900 1150,1250' -draw 'line 1550,900 1150,1250' \
  -draw 'line 1950,300 1550,700' \
  -stroke none -fill '#1f3b57' -font DejaVu-Sans -pointsize 40 \
  -annotate +190+215 'Camera' -annotate +1000+215 'Card' -annotate +1800+215 'Phone' \
  -annotate +590+815 'Album' -annotate +1390+815 'Prints' -annotate +1000+1365 'Photo stand'
rm -f "$base" "$shot"
