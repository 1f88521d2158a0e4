# Sourced by the scripts that run Windows programs. Prepares a Wine prefix
# (fonts, CJK font links) at $WINEPREFIX, default build/wineprefix, and
# provides wine_start / wine_stop for a persistent wineserver of our own.
OVRIN_ROOT=${OVRIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX=${WINEPREFIX:-$OVRIN_ROOT/build/wineprefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

wine_prepare_prefix() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    "$WINE64" wineboot -i >/dev/null 2>&1
    "$WINESERVER" -w
  fi
  local fonts=$WINEPREFIX/drive_c/windows/Fonts
  if [[ ! -e $fonts/.ovrin-linked ]]; then
    mkdir -p "$fonts"
    ln -sf /usr/share/wine/fonts/* "$fonts/" 2>/dev/null || true
    ln -sf /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$fonts/" 2>/dev/null || true
    local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
    for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI" "Microsoft YaHei"; do
      "$WINE64" reg add "$key" /v "$face" /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null 2>&1
    done
    "$WINESERVER" -w
    touch "$fonts/.ovrin-linked"
  fi
}

wine_start() {
  wine_prepare_prefix
  "$WINESERVER" -p
  # The first Wine program starts Wine's own services, which inherit its
  # output handles; start them here so no later pipe is held open by them.
  "$WINE64" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
}
