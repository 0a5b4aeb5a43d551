#!/usr/bin/env bash
# Makes the metafile corpus in tests/data/metafiles: real .emf and .wmf files
# written by LibreOffice and Inkscape from the hand-made drawings in
# tests/data/metafiles/sources, files written record by record by
# sources/handmade.py, and a reference rendering (PNG) of each.
#
# This records how the committed files were made. It is not run by the build
# or the tests, and it needs what the project does not depend on:
#   apt-get install -y --no-install-recommends libreoffice-draw libreoffice-impress inkscape
# plus python3 and the fonts the drawings name (fonts-dejavu-core,
# fonts-dejavu-extra, fonts-ipafont-gothic, and for the text drawings
# fonts-liberation2, fonts-crosextra-carlito, fonts-crosextra-caladea and
# fonts-opensymbol).
#
# Usage: scripts/make-metafile-corpus.sh [corpus folder]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${1:-$root/tests/data/metafiles}"
sources="$corpus/sources"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for tool in soffice inkscape python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

# Both programs get a profile of their own, so that settings of the person
# running this change nothing and a running office is not disturbed.
export INKSCAPE_PROFILE_DIR="$work/inkscape-profile"
mkdir -p "$INKSCAPE_PROFILE_DIR"
office_profile="file://$work/office-profile"
office() { soffice -env:UserInstallation="$office_profile" --headless "$@" >/dev/null 2>&1; }

# The embedded bitmap: a 16 x 16 PNG of four coloured quarters with a dark
# diagonal. sources/fills.svg and sources/fills.fodg hold it in base64; this
# checks that they still hold this picture.
write_picture() {
  python3 - "$1" <<'EOF'
import struct, sys, zlib

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

size = 16
quarters = [[(220, 40, 40), (40, 180, 60)], [(40, 80, 220), (240, 210, 40)]]
rows = b""
for y in range(size):
    row = b"\0"
    for x in range(size):
        colour = (20, 20, 20) if x == y else quarters[y // 8][x // 8]
        row += bytes(colour)
    rows += row
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
EOF
}
write_picture "$work/picture.png"
cmp "$work/picture.png" "$sources/picture.png"
picture_base64="$(base64 -w0 "$sources/picture.png")"
for drawing in fills.svg fills.fodg; do
  grep -q "$picture_base64" "$sources/$drawing" || { echo "$drawing does not hold picture.png" >&2; exit 1; }
done

# Inkscape: text stays text (its default turns text into paths).
cat >"$INKSCAPE_PROFILE_DIR/preferences.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<inkscape xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd"
          xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" version="1">
  <group id="extensions"
         org.inkscape.output.emf.textToPath="false"
         org.inkscape.output.wmf.textToPath="false" />
</inkscape>
EOF
for drawing in shapes fills text; do
  for kind in emf wmf; do
    inkscape "$sources/$drawing.svg" --export-type="$kind" --export-filename="$corpus/ink-$drawing.$kind" 2>/dev/null
  done
done

# LibreOffice Draw: the flat ODF drawings, exported page by page.
for kind in emf wmf; do
  office --convert-to "$kind" --outdir "$work" "$sources/shapes.fodg" "$sources/fills.fodg" "$sources/text.fodg"
  for drawing in shapes fills text; do mv "$work/$drawing.$kind" "$corpus/lo-$drawing.$kind"; done
done
# LibreOffice's old-style writer gives a scaled font's width as a share of
# its height, not as the average character width the classic desktop
# reads (see the README): that file is left out.
rm "$corpus/lo-text.wmf"

# Written record by record: positive font heights, a font width and symbol
# fonts (hand-text), and bitmaps whose header blocks are longer than the
# header and colour table (hand-bitmaps, hand-icons).
python3 "$sources/handmade.py" "$corpus"

# References. LibreOffice renders a metafile at its own size when it is the
# only thing on a page the size of its frame: each metafile is wrapped into
# such a drawing, whose page is then exported to PNG.
wrap_metafile() {
  python3 - "$1" "$2" <<'EOF'
import base64, struct, sys
source, target = sys.argv[1], sys.argv[2]
data = open(source, "rb").read()
if struct.unpack_from("<I", data, 0)[0] == 0x9AC6CDD7:
    left, top, right, bottom, inch = struct.unpack_from("<hhhhH", data, 6)
    width_cm, height_cm = (right - left) * 2.54 / inch, (bottom - top) * 2.54 / inch
else:
    left, top, right, bottom = struct.unpack_from("<iiii", data, 24)
    width_cm, height_cm = (right - left) / 1000.0, (bottom - top) / 1000.0
size = f'svg:width="{width_cm:.4f}cm" svg:height="{height_cm:.4f}cm"'
page = f'fo:page-width="{width_cm:.4f}cm" fo:page-height="{height_cm:.4f}cm"'
payload = base64.b64encode(data).decode("ascii")
open(target, "w").write(f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
    xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
    xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
    xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
    xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
    office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.graphics">
 <office:styles/>
 <office:automatic-styles>
  <style:page-layout style:name="PM1">
   <style:page-layout-properties fo:margin-top="0cm" fo:margin-bottom="0cm" fo:margin-left="0cm" fo:margin-right="0cm" {page}/>
  </style:page-layout>
  <style:style style:name="dp1" style:family="drawing-page">
   <style:drawing-page-properties draw:fill="solid" draw:fill-color="#ffffff" draw:background-size="full"/>
  </style:style>
 </office:automatic-styles>
 <office:master-styles>
  <style:master-page style:name="Default" style:page-layout-name="PM1" draw:style-name="dp1"/>
 </office:master-styles>
 <office:body>
  <office:drawing>
   <draw:page draw:name="page1" draw:master-page-name="Default">
    <draw:frame svg:x="0cm" svg:y="0cm" {size}>
     <draw:image><office:binary-data>{payload}</office:binary-data></draw:image>
    </draw:frame>
   </draw:page>
  </office:drawing>
 </office:body>
</office:document>
''')
EOF
}

# LibreOffice draws Inkscape's user-styled (custom dash) pens of enhanced
# metafiles solid; Inkscape draws them dashed, so it renders that one file.
inkscape_references=(ink-shapes.emf)

# hand-icons.emf has none: LibreOffice and Inkscape draw its XOR images as
# plain copies, so no program here draws it right (its test checks the
# pixels that matter instead).
for metafile in ink-shapes.emf ink-shapes.wmf ink-fills.emf ink-fills.wmf ink-text.emf ink-text.wmf \
                lo-shapes.emf lo-shapes.wmf lo-fills.emf lo-fills.wmf lo-text.emf \
                hand-text.emf hand-text.wmf hand-bitmaps.emf; do
  if [[ " ${inkscape_references[*]} " == *" $metafile "* ]]; then
    inkscape "$corpus/$metafile" --export-type=png --export-background=white --export-background-opacity=1 \
      --export-filename="$corpus/$metafile.png" 2>/dev/null
  else
    wrapper="${metafile//./-}"
    wrap_metafile "$corpus/$metafile" "$work/$wrapper.fodg"
    office --convert-to png --outdir "$work" "$work/$wrapper.fodg"
    mv "$work/$wrapper.png" "$corpus/$metafile.png"
  fi
done

ls -l "$corpus"
