#!/usr/bin/env bash
# Writes the QR test corpus into OUTDIR with Debian's qrencode: for each case
# NAME.txt (the symbol as qrencode's ASCII art, no margin) and NAME.expected
# (the text a reader must return). The tests and the benchmark turn these
# symbols into pictures (scaled, rotated, blurred, ...).
set -euo pipefail
out=${1:?usage: make-corpus.sh OUTDIR}
mkdir -p "$out"

# code NAME EXPECTED [qrencode options...] -- TEXT(bytes given to qrencode)
code() {
  local name=$1 expected=$2
  shift 2
  local opts=()
  while [[ $1 != -- ]]; do opts+=("$1"); shift; done
  shift
  printf '%s' "$1" | qrencode -t ASCII -m 0 "${opts[@]}" -o "$out/$name.txt"
  printf '%s' "$expected" > "$out/$name.expected"
}

sub='https://sub.example.com/api/v1/client/subscribe?token=0f3a9c2e7b1d4f6a8c0e2b4d6f8a1c3e&flag=sing-box'
for l in L M Q H; do
  code "sub-$l" "$sub" -l "$l" -- "$sub"
done

long="https://panel.example.net/link/subscribe?"
for i in $(seq 1 25); do long+="node$i=hk-$i.relay.example.net%3A443&"; done
long+="end=1"
for l in L M Q H; do
  code "long-$l" "$long" -l "$l" -- "$long"
done

code numeric "31415926535897932384626433832795028841971693993751" -l M -- \
  "31415926535897932384626433832795028841971693993751"
code alphanumeric "HTTPS://SUB.EXAMPLE.COM/ABC-123" -l Q -- "HTTPS://SUB.EXAMPLE.COM/ABC-123"
utf8='订阅链接 https://例子.测试/订阅?t=1'
code utf8 "$utf8" -l M -8 -- "$utf8"
latin1=$(printf 'caf\xe9 cr\xe8me')
code latin1 "café crème" -l M -8 -- "$latin1"
kanji=$(printf '漢字のテスト' | iconv -f UTF-8 -t SHIFT_JIS)
code kanji "漢字のテスト" -l M -k -- "$kanji"
code padded "https://sub.example.com/s/abc" -l M -- "  https://sub.example.com/s/abc  "
code spaces "" -l M -8 -- "      "
code second "https://second.example.org/sub/xyz" -l M -- "https://second.example.org/sub/xyz"

# The same code as picture files in every format and the layouts the
# decoders treat apart, made with qrencode and ImageMagick.
qrencode -l M -s 5 -o "$out/sub-M.png" -- "$sub"
convert "$out/sub-M.png" "$out/sub-M.tif"
convert "$out/sub-M.png" -define webp:lossless=true "$out/sub-M.webp"
convert "$out/sub-M.png" -quality 85 "$out/sub-M.jpg"
convert "$out/sub-M.png" "$out/sub-M.gif"
convert "$out/sub-M.png" -interlace GIF "$out/sub-M-interlaced.gif"
convert "$out/sub-M.png" -type Palette BMP3:"$out/sub-M-palette.bmp"
convert "$out/sub-M.png" -type TrueColor BMP3:"$out/sub-M-24.bmp"
convert "$out/sub-M.png" -type TrueColor -define bmp:subtype=RGB565 "$out/sub-M-rgb565.bmp"
