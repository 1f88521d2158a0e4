# The journeys: a user's day with the real exe, each step asserting what a
# user would check. Sourced by run.sh after lib.sh.
#
# JOURNEYS lists them in running order. NEEDS says what a journey waits for;
# a journey with a need is reported as "not run (needs ...)", never as
# passed. Clear its entry once the feature has landed.

JOURNEYS=(
  import-pasted-link connect switch-node latency-test switch-mode disconnect close-to-tray second-start
  quit-from-tray crash-watchdog core-killed-resume damaged-files misbehaving-server foreign-port thousand-nodes
  state-screens import-dialog dialogs dialogs-144dpi copy-mac
)

declare -A NEEDS=(
  [import-pasted-link]=""
  [connect]=""
  [switch-node]=""
  [latency-test]=""
  [switch-mode]=""
  [disconnect]=""
  [close-to-tray]=""
  [second-start]=""
  [quit-from-tray]=""
  [crash-watchdog]=""
  [core-killed-resume]=""
  [damaged-files]=""
  [misbehaving-server]=""
  [foreign-port]=""
  [thousand-nodes]=""
  [state-screens]=""
  [import-dialog]=""
  [dialogs]=""
  [dialogs-144dpi]=""
  [copy-mac]=""
)

# 1. Import from a pasted link: one fetch, the rows, the label, the notice.
journey_import-pasted-link() {
  new_programdata
  launch
  [[ $(state_value rows) == 0 ]] || die "rows before the import: $(state_value rows)"
  probe clip "Your link: $SUB_BASE/good01 — paste it into the app." >/dev/null
  local before
  before=$(fetches)
  click "$NAME_PLUS"
  wait_for 20 "three rows" state_is rows 3
  (($(fetches) == before + 1)) || die "fetches: $((before)) -> $(fetches), want one more"
  control_shown "good01" || die "the subscription label does not read good01"
  control_shown "Imported" || die "no \"Imported\" notice"
  [[ -s $PD/nr-svc/p/store.dat ]] || die "store.dat not written"
}

# 2. Connect: the button, the registry, traffic through upstream A, intent, log.
journey_connect() {
  new_programdata
  connected 0
  [[ $(proxy_value ProxyEnable) == 1 ]] || die "ProxyEnable=$(proxy_value ProxyEnable)"
  [[ $(proxy_value ProxyServer) == 127.0.0.1:7890 ]] || die "ProxyServer=$(proxy_value ProxyServer)"
  local bypass
  bypass=$(proxy_value ProxyOverride)
  [[ $bypass == "localhost;127.0.0.1;<local>;"* && $bypass == *";ovrin.net;"* ]] || die "ProxyOverride=$bypass"
  traffic_via a
  [[ $(intent) == *true* ]] || die "intent file: $(intent)"
  app_log | grep -q 'connect ok' || die "no \"connect ok\" in app.log"
}

# 3. Switch node: traffic now through B; the core's selector is B.
journey_switch-node() {
  new_programdata
  connected 0
  traffic_via a
  click_row 1
  wait_for 15 "the core's selector on Upstream B" selector_is "Upstream B"
  [[ $(core_selected) == *"Upstream B" ]] || die "selector: $(core_selected)"
  [[ $(state_value checked) == 1 ]] || die "checked row $(state_value checked), want 1"
  traffic_via b
}

# 4. Latency test: every row shows a figure or a timeout mark; the link returns to its idle text.
journey_latency-test() {
  new_programdata
  connected 0
  click "$NAME_LATENCY"
  wait_for 60 "the link back to \"$NAME_LATENCY\"" control_shown "$NAME_LATENCY"
  local row cell
  for row in 0 1 2; do
    cell=$(probe cells "$row" | sed -n 's/^cell3=//p')
    [[ $cell =~ ^[0-9]+\ ?ms$ || ${cell,,} == "timeout" || $cell == "超时" || $cell == "—" ]] || die "row $row shows \"$cell\""
  done
  grep -q generate_204 "$WORLD/latency.log" || die "the latency endpoint was never asked"
}

# 5. Switch mode: the preference and the bypass list change.
journey_switch-mode() {
  new_programdata
  connected 0 rule
  click_at "$NAME_MODE" 0.75
  wait_for 20 "the local bypass list" proxy_is ProxyOverride "localhost;127.0.0.1;<local>"
  grep -q '"mode": *"global"' "$PD/nr-svc/prefs.json" || die "prefs.json: $(cat "$PD/nr-svc/prefs.json")"
  traffic_via a
}

# 6. Disconnect: ProxyEnable=0, intent false, 7890 closed.
journey_disconnect() {
  new_programdata
  connected 0
  click "$NAME_DISCONNECT"
  probe wait-proxy 0 15000 >/dev/null || die "ProxyEnable still $(proxy_value ProxyEnable)"
  wait_for 10 "the button reads Connect" control_shown "$NAME_CONNECT"
  [[ $(intent) == *false* ]] || die "intent file: $(intent)"
  wait_for 10 "7890 closed" port_closed 7890
}

# 7. Close to tray: Alt+F4, the prompt, Hide to Tray; the process and traffic stay;
# the tray menu's Show brings the window back.
journey_close-to-tray() {
  new_programdata
  connected 0
  click "good01"  # focus the window on a harmless label
  xdotool key --clearmodifiers alt+F4
  wait_for 10 "the close prompt" dialog_open "$TITLE_CLOSE_PROMPT"
  click "$NAME_HIDE_TO_TRAY"
  wait_for 10 "the window hidden" window_visible 0
  [[ -n $(client_pids) ]] || die "the process ended"
  traffic_via a
  # Back through the tray menu's first item, Show / Hide.
  probe tray rbuttonup >/dev/null || die "no tray icon"
  probe menu-open >/dev/null || die "the tray menu did not open"
  xdotool key Down Return
  wait_for 10 "the window shown again" window_visible 1
  [[ $(proxy_value ProxyEnable) == 1 ]] || die "ProxyEnable=$(proxy_value ProxyEnable)"
}

# 8. Second start: exits 0, the first window comes back in front.
journey_second-start() {
  new_programdata
  store_subscription good01
  launch
  click "good01"
  xdotool key --clearmodifiers alt+F4
  wait_for 10 "the close prompt" dialog_open "$TITLE_CLOSE_PROMPT"
  click "$NAME_HIDE_TO_TRAY"
  wait_for 10 "the window hidden" window_visible 0
  local out
  out=$(second_start) || die "second start: $out"
  [[ $(value exit "$out") == 0 ]] || die "second start: $out"
  wait_for 10 "the first window visible" window_visible 1
  wait_for 10 "the first window in front" state_is foreground 1
}

# 9. Quit from the tray: exit 0, proxy off, intent false, ports free, no core; no reconnect at the next start.
journey_quit-from-tray() {
  new_programdata
  connected 0
  probe tray rbuttonup >/dev/null || die "no tray icon"
  probe menu-open >/dev/null || die "the tray menu did not open"
  # Quit is the menu's last item; Wine's menus are only reachable by keyboard.
  xdotool key Up Return
  wait_for 20 "the client's exit" client_exited
  [[ $(client_exit) == 0 ]] || die "exit $(client_exit)"
  [[ $(proxy_value ProxyEnable) == 0 ]] || die "ProxyEnable=$(proxy_value ProxyEnable)"
  [[ $(intent) == *false* ]] || die "intent file: $(intent)"
  ! port_open 7890 || die "7890 still listening"
  ! port_open 9090 || die "9090 still listening"
  [[ -z $(core_pids) ]] || die "core processes left: $(core_pids)"
  launch
  sleep 5  # auto-connect would start about 3 s after the window
  [[ $(proxy_value ProxyEnable) != 1 ]] || die "the next start connected"
  control_shown "$NAME_CONNECT" || die "the next start is not idle"
}

# 10. Crash: kill -9 of the connected client; the watchdog clears the proxy.
journey_crash-watchdog() {
  new_programdata
  connected 0
  local pid
  pid=$(client_pids | head -1)
  [[ -n $pid ]] || die "no client process"
  local ms
  ms=$(proxy_change_ms 0 kill -9 "$pid") || die "the proxy stayed on"
  note "kill -9 to proxy cleared: ${ms} ms"
  echo "$(date -u +%FT%TZ) kill9_to_proxy_cleared_ms=$ms" >>"$ARTIFACTS/figures.txt"
}

# 11. Core killed while connected, then a resume event: the recovery brings traffic back.
journey_core-killed-resume() {
  new_programdata
  connected 0
  local pid
  pid=$(core_pids | head -1)
  [[ -n $pid ]] || die "no core process"
  kill -9 "$pid"
  wait_for 10 "7890 closed" port_closed 7890
  probe resume >/dev/null || die "no window for the resume event"
  wait_for 30 "7890 back" port_open 7890
  traffic_via a
  [[ $(proxy_value ProxyEnable) == 1 ]] || die "ProxyEnable=$(proxy_value ProxyEnable)"
  # Both events of the wake-up made one recovery.
  [[ $(app_log | grep -c 'keep-alive: reconnect ok attempt=1') == 1 ]] || die "recoveries: $(app_log | grep 'keep-alive:')"
  [[ $(intent) == *true* ]] || die "intent: $(intent)"
}

# 12. Damaged prefs.json, store.dat and DNS cache: defaults, files kept, one log line each.
journey_damaged-files() {
  new_programdata
  printf '{"mode": "global", "node": ' >"$PD/nr-svc/prefs.json"
  printf 'this is not a profile\n' >"$PD/nr-svc/p/store.dat"
  printf '[{"host": ' >"$PD/nr-svc/node_dns_cache.json"
  local before
  before=$(cd "$PD/nr-svc" && sha256sum prefs.json p/store.dat node_dns_cache.json)
  launch
  [[ $(state_value rows) == 0 ]] || die "rows: $(state_value rows)"
  # The defaults: connect on launch is on (the damaged file does not decide).
  [[ $(value checked "$(probe find Button "$NAME_AUTO_CONNECT")") == 1 ]] || die "\"$NAME_AUTO_CONNECT\" is not on"
  stop_client
  [[ $(cd "$PD/nr-svc" && sha256sum prefs.json p/store.dat node_dns_cache.json) == "$before" ]] ||
    die "a damaged file was changed or removed"
  local pattern
  for pattern in '^[0-9-]+ [0-9:]+ load settings: ' '^[0-9-]+ [0-9:]+ load subscription: ' \
    '^[0-9-]+ [0-9:]+ node DNS cache decode: '; do
    [[ $(app_log | grep -cE "$pattern") == 1 ]] || die "want one line /$pattern/ in app.log, got $(app_log | grep -cE "$pattern")"
  done
}

# 13. The misbehaving subscription server: the texts shown, the stored subscription untouched.
journey_misbehaving-server() {
  new_programdata
  store_subscription good01
  local before
  before=$(sha256sum <"$PD/nr-svc/p/store.dat")
  launch
  local cases=(
    "slow01|Subscription timed out. Try a mobile hotspot or another network."
    "huge01|response too large"
    "loopa|Subscription request failed (HTTP 302)"
    "badverify01|This subscription does not match the current app"
  )
  local c token text
  for c in "${cases[@]}"; do
    token=${c%%|*} text=${c#*|}
    probe clip "$SUB_BASE/$token" >/dev/null
    click "$NAME_PLUS"
    wait_for 40 "the error for $token" dialog_open "Error"
    probe state | grep "^dialog=Error" | grep -qF "$text" ||
      die "$token: shown $(probe state | grep dialog=)"
    click "$NAME_OK"
    wait_for 10 "the box closed" no_dialog
    [[ $(sha256sum <"$PD/nr-svc/p/store.dat") == "$before" ]] || die "$token changed store.dat"
    [[ $(state_value rows) == 3 ]] || die "$token: rows $(state_value rows)"
  done
  curl -s http://127.0.0.1:18099/gone >/dev/null
  probe clip "$SUB_BASE/gone01" >/dev/null
  click "$NAME_PLUS"
  wait_for 40 "the error for a server that went away" dialog_open "Error"
  click "$NAME_OK"
  curl -s http://127.0.0.1:18099/back >/dev/null
  [[ $(sha256sum <"$PD/nr-svc/p/store.dat") == "$before" ]] || die "a gone server changed store.dat"
}

# 14. A foreign listener on 9090: the port prompt; declining leaves it running.
journey_foreign-port() {
  new_programdata
  store_subscription good01
  # Another proxy program, a Windows process (the port tools see Wine's
  # processes only): the stand-in core under another name, listening on 9090.
  cp "$APP/sing-box.exe" "$RUN/clash.exe"
  printf '{"inbounds": [{"type": "mixed", "listen": "127.0.0.1", "listen_port": 9090}], "outbounds": [{"type": "direct", "tag": "direct"}]}' >"$RUN/clash.json"
  "$WINE64" "$RUN/clash.exe" run -c "$RUN/clash.json" </dev/null >"$RUN/clash.out" 2>&1 &
  FOREIGN_PID=$!
  trap 'kill ${FOREIGN_PID:-} 2>/dev/null; port_tools_report_nothing' EXIT
  wait_for 30 "the foreign listener" port_open 9090
  port_tools_report_listener clash.exe 9090
  launch
  click "$NAME_CONNECT"
  wait_for 30 "the port prompt" dialog_open "Port in use"
  probe dialog "Port in use" | grep -q "clash.exe" || die "the prompt does not name clash.exe: $(probe dialog "Port in use")"
  dialog_screenshot "Port in use" port-prompt-en
  click "$NAME_NO"
  wait_for 10 "the prompt closed" no_dialog
  kill -0 "$FOREIGN_PID" || die "the foreign program was ended"
  port_open 9090 || die "9090 no longer listens"
  wait_for 10 "the button back to Connect" control_shown "$NAME_CONNECT"
  [[ $(proxy_value ProxyEnable) != 1 ]] || die "connected anyway"
}

# 15. 1,000 nodes stored: the window comes up, scrolling stays responsive.
journey_thousand-nodes() {
  new_programdata
  python3 - "$PD" <<'PY'
import json, sys
pd = sys.argv[1]
outbounds = [{"type": "socks", "tag": "node %04d" % i, "server": "127.0.0.1", "server_port": 20000 + i}
             for i in range(1000)]
json.dump({"outbounds": outbounds}, open(f"{pd}/nr-svc/p/store.dat", "w"))
json.dump({"mode": "rule", "node": "node 0000"}, open(f"{pd}/nr-svc/prefs.json", "w"))
PY
  launch
  [[ $(state_value rows) == 1000 ]] || die "rows: $(state_value rows)"
  # A click on the checked first row gives the list the keyboard without changing the node.
  click_row 0
  [[ $(state_value checked) == 0 ]] || die "the click moved the checked row to $(state_value checked)"
  local i
  for i in 1 2 3 4 5; do
    xdotool click --repeat 10 --delay 20 5
    [[ $(state_value responsive) == 1 ]] || die "not responsive after wheel turn $i"
  done
  (($(state_value top) > 0)) || die "the wheel did not scroll the list (top row $(state_value top))"
  xdotool key --clearmodifiers End
  wait_for 10 "the end of the list" top_row_beyond 900
  wait_for 10 "the last row checked" state_is checked 999
  [[ $(state_value responsive) == 1 ]] || die "not responsive at the end of the list"
  note "scrolled to row $(state_value top) of 1000"
}

# 16. What a user sees in each state, in English and in Chinese: disconnected,
# busy (the core's control API answers 3 s late), connected, and a notice
# (the refresh's outcome). Each state is checked by the texts the window
# carries, then kept as build/artifacts/journeys/screens/<state>-<lang>.png.
journey_state-screens() {
  local lang connect busy disconnect refresh status_off status_on
  for lang in en zh; do
    if [[ $lang == en ]]; then
      connect="Connect" busy="Connecting..." disconnect="Disconnect" refresh="Refresh"
      status_off="Not connected" status_on="Connected"
    else
      connect="连 接" busy="连接中…" disconnect="断开连接" refresh="刷新"
      status_off="未连接" status_on="已连接"
    fi
    new_programdata
    store_subscription good01
    (
      # For the client only: bash itself may have no such locale.
      if [[ $lang == zh ]]; then export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 2>/dev/null; fi
      export OVRIN_STANDIN_API_DELAY_MS=3000
      launch
    )
    control_shown "$connect" || die "[$lang] no \"$connect\" button"
    status_shown "$status_off" || die "[$lang] the status line does not start with \"$status_off\""
    screenshot "disconnected-$lang"
    click "$connect"
    wait_for 5 "[$lang] the busy button" control_shown "$busy"
    screenshot "busy-$lang"
    probe wait-proxy 1 20000 >/dev/null || die "[$lang] ProxyEnable never became 1"
    wait_for 10 "[$lang] \"$disconnect\"" control_shown "$disconnect"
    wait_for 5 "[$lang] the status \"$status_on\"" status_shown "$status_on"
    screenshot "connected-$lang"
    click "$refresh"
    wait_for 30 "[$lang] the refresh notice" notice_shown
    screenshot "notice-$lang"
    stop_client
    probe proxy-reset >/dev/null
  done
  note "screens: $(cd "$ARTIFACTS/screens" && echo *.png)"
}

# 17. The import dialog: + with no link on the clipboard opens it, focus in the
# link field; a pasted text of several lines stays one line; Enter imports
# through the loopback server and closes the dialog. A failed import opens it
# again with the link kept.
journey_import-dialog() {
  new_programdata
  launch
  probe clip "nothing to import here" >/dev/null
  click "$NAME_PLUS"
  wait_for 10 "the import dialog" dialog_open "Import subscription"
  dialog_screenshot "Import subscription" import-dialog-en
  probe clip "link: $SUB_BASE/badverify1"$'\r\n'"(from a friend)" >/dev/null
  click_field
  xdotool key --clearmodifiers ctrl+v
  wait_for 5 "the pasted text on one line" control_shown "link: $SUB_BASE/badverify1(from a friend)"
  xdotool key --clearmodifiers Return
  wait_for 20 "the failed import's box" dialog_open "Error"
  click "$NAME_OK"
  wait_for 10 "the dialog again, with the link" control_shown "$SUB_BASE/badverify1"
  dialog_open "Import subscription" || die "the import dialog did not come back"
  local before
  before=$(fetches)
  probe clip "$SUB_BASE/good01" >/dev/null
  click "$SUB_BASE/badverify1"
  xdotool key --clearmodifiers End shift+Home ctrl+v Return
  wait_for 20 "three rows" state_is rows 3
  wait_for 10 "the dialog closed" no_dialog
  (($(fetches) == before + 1)) || die "fetches: $before -> $(fetches), want one more"
  control_shown "Imported" || die "no \"Imported\" notice"

  # The camera: Wine has no capture device.
  probe clip "nothing" >/dev/null
  click "$NAME_PLUS"
  wait_for 10 "the import dialog" dialog_open "Import subscription"
  click "Open camera"
  wait_for 10 "the scan dialog" dialog_open "Scan QR code"
  wait_for 15 "the no-camera hint" control_shown "No camera detected. You can still paste or choose an image."
  dialog_screenshot "Scan QR code" scan-dialog-en
  click "Cancel"
  wait_for 10 "the scan dialog closed" dialog_gone "Scan QR code"
  dialog_open "Import subscription" || die "cancelling the scan closed the import dialog"
  xdotool key --clearmodifiers Escape
  wait_for 10 "the import dialog closed" no_dialog
}

# 18. Settings and its dialogs: about, the update check, custom routing
# (add, a refused input, the count), each kept as a screenshot.
journey_dialogs() {
  new_programdata
  store_subscription good01
  launch
  open_settings_dialogs en
  # The add dialog refuses an empty line with its text and stays open.
  click "Manage…"
  wait_for 10 "the manage dialog" dialog_open "Custom routing"
  click "Add Rule"
  wait_for 10 "the add dialog" dialog_open "Add Rule"
  click "Direct"
  wait_for 10 "the refusal" control_shown "Invalid input. Enter a domain name (IPs are not supported)."
  click "$NAME_OK"
  dialog_open "Add Rule" || die "the add dialog closed on a refused input"
  click_field
  xdotool type --delay 20 "https://www.Example.com/path"
  click "Via proxy"
  wait_for 15 "the new row" control_shown "www.example.com"
  control_shown "Proxy" || die "the row's kind is not Proxy"
  click "Remove"
  wait_for 15 "the row removed" not_shown "www.example.com"
  click "Close"
  wait_for 10 "the count back to 0" control_shown "Custom routing (0)"
  click "About"
  wait_for 10 "the about box" dialog_open "About"
  probe dialog "About" | grep -q "Version 4.7.0" || die "the about box names no version: $(probe dialog About)"
  click "$NAME_OK"
  click "Software update"
  wait_for 10 "the update check's error" dialog_open "Error"
  probe dialog "Error" | grep -q "no in-app update" || die "the update box: $(probe dialog Error)"
  click "$NAME_OK"
  click "Close"
  wait_for 10 "settings closed" no_dialog
}

# 19. The dialogs at 144 DPI (150 %): laid out and kept as screenshots.
journey_dialogs-144dpi() {
  new_programdata
  store_subscription good01
  set_dpi 144
  launch
  open_settings_dialogs 144dpi
  click "Close"
  probe clip "nothing" >/dev/null
  click "$NAME_PLUS"
  wait_for 10 "the import dialog" dialog_open "Import subscription"
  dialog_screenshot "Import subscription" import-dialog-144dpi
  click "Open camera"
  wait_for 10 "the scan dialog" dialog_open "Scan QR code"
  wait_for 15 "the no-camera hint" control_shown "No camera detected. You can still paste or choose an image."
  dialog_screenshot "Scan QR code" scan-dialog-144dpi
  stop_client
  set_dpi 96
}

# Settings, its manage and add dialogs: open each, check the count, keep the
# screenshots as <dialog>-SUFFIX.png, and leave settings open.
open_settings_dialogs() {
  click "Settings"
  wait_for 10 "the settings dialog" dialog_open "Settings"
  control_shown "Custom routing (0)" || die "no custom routing count"
  dialog_screenshot "Settings" "settings-$1"
  click "Manage…"
  wait_for 10 "the manage dialog" dialog_open "Custom routing"
  dialog_screenshot "Custom routing" "custom-routing-$1"
  click "Add Rule"
  wait_for 10 "the add dialog" dialog_open "Add Rule"
  dialog_screenshot "Add Rule" "add-rule-$1"
  click_field
  xdotool type --delay 20 "example.org"
  click "Direct"
  wait_for 15 "the add dialog closed" dialog_gone "Add Rule"
  wait_for 10 "the new row" control_shown "example.org"
  dialog_screenshot "Custom routing" "custom-routing-one-$1"
  click "Close"
  wait_for 10 "the count" control_shown "Custom routing (1)"
  # Leave no rule behind for the next step.
  click "Manage…"
  wait_for 10 "the manage dialog" dialog_open "Custom routing"
  click "Remove"
  wait_for 15 "the row removed" not_shown "example.org"
  click "Close"
  wait_for 10 "the count back to 0" control_shown "Custom routing (0)"
}

# 20. Copy the MAC address: the field shows the first adapter that is up (a
# pair of virtual adapters of this namespace, which lead nowhere; both ends
# get the address, as either may be listed first), Copy puts
# it on the clipboard, and the hidden edit the copy goes through for remote
# desktops exists only from the first copy on.
journey_copy-mac() {
  local mac=02:00:5e:10:00:01
  ip link del ovrin-mac0 2>/dev/null || true
  ip link add ovrin-mac0 address "$mac" type veth peer name ovrin-mac1 address "$mac" || die "no virtual adapter"
  ip link set ovrin-mac0 up && ip link set ovrin-mac1 up
  new_programdata
  launch
  wait_for 10 "the MAC field reads $mac" mac_field_reads "$mac"
  probe controls | grep -q $'\tid=1017\t' && die "the copy edit exists before any copy"
  probe clip "something else" >/dev/null
  click "Copy"
  wait_for 5 "the clipboard holds $mac" clipboard_is "$mac"
  probe controls | grep -q $'\tid=1017\t' || die "no copy edit after the copy"
  stop_client
  ip link del ovrin-mac0
}
mac_field_reads() { probe controls | awk -F'\t' -v m="$1" '$2 == "id=1018" && $5 == m {f = 1} END {exit !f}'; }
clipboard_is() { [[ $(probe clip-text | tr -d '\r') == "clip=$1" ]]; }

