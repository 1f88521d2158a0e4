#!/usr/bin/env bash
# The whole-program figures, run on demand (not a test), printed as a table:
#
#   bench/figures.sh [--runs N] [--memory-detail] [--only start,memory,connect,kill,exe]
#
#   start        start to painted main window, OvrinWin7.exe against a bare
#                Win32 hello window that this script builds, same wine64,
#                alternating runs, medians                      goal <= 1.5x
#   connect      Connect click to ProxyEnable=1, median of 10   goal <= 300 ms
#   kill -9      kill -9 of the connected client to ProxyEnable=0,
#                median of 3                                     goal <= 500 ms
#   memory       private pages (Linux smaps: Private_Clean + Private_Dirty)
#                of the client idle with 1,000 nodes (15 s after start, when
#                its automatic connect at 3 s and the rule-set refresh 5 s
#                after that are over), minus the bare
#                window's                                        goal <= 10 MB
#   exe size     the shipped 32-bit exe (build/win32)            goal <= 3 MB
#
# --memory-detail also prints where the client's private pages are, by
# mapping (the exe image, each DLL, anonymous memory), and the cost of the
# pieces a window like ours loads (GDI+, common controls, linked CJK fonts)
# measured on the bare window. Runs in the journeys' loopback world
# (tests/journeys/world.sh); the figures also land in
# build/artifacts/journeys/figures.txt. --only runs the named figures alone.
# The client is measured as it ships: the journeys' world runs a stripped copy
# (OVRIN_JOURNEYS_UNSTRIPPED=1 runs the build's exe with its debug sections).
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${OVRIN_JOURNEYS_BUILD:-$ROOT/build/win64}
ARTIFACTS=$ROOT/build/artifacts/journeys
ARGS=("$@")
RUNS=11
DETAIL=""
ONLY=start,memory,connect,kill,exe
while (($#)); do
  case $1 in
    --runs) RUNS=$2; shift 2 ;;
    --memory-detail) DETAIL=1; shift ;;
    --only) ONLY=$2; shift 2 ;;
    *) echo "usage: bench/figures.sh [--runs N] [--memory-detail] [--only start,memory,connect,kill,exe]"; exit 2 ;;
  esac
done
wanted() { [[ ",$ONLY," == *",$1,"* ]]; }
source "$ROOT/tests/journeys/lib.sh"
source "$ROOT/tests/journeys/world.sh"

# ---- The bare window, built here (outside the namespace: no network needed) ----
HELLO_DIR=$ROOT/build/figures
if [[ -z ${OVRIN_IN_JOURNEY_NS:-} ]]; then
  mkdir -p "$HELLO_DIR"
  cat >"$HELLO_DIR/hello.c" <<'EOF'
/* A bare Win32 window of the main window's client size: the yardstick.
   Arguments add what a window like ours loads, one piece at a time:
   listview (common controls and a report list), fonts (Segoe UI and Microsoft YaHei with
   Chinese text, which Wine links to the CJK font). */
#include <windows.h>
#include <commctrl.h>
#include <wchar.h>

static int useListView, useFonts;

static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT r = {12, 12, 480, 40};
    if (useFonts) {
      static const wchar_t *faces[] = {L"Segoe UI", L"Microsoft YaHei"};
      for (int i = 0; i < 2; i++) {
        HFONT f = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, faces[i]);
        HGDIOBJ old = SelectObject(dc, f);
        DrawTextW(dc, L"Not Imported 未导入 节点 延迟", -1, &r, DT_LEFT);
        SelectObject(dc, old);
        DeleteObject(f);
        OffsetRect(&r, 0, 30);
      }
    } else {
      DrawTextW(dc, L"Hello", -1, &r, DT_LEFT);
    }
    EndPaint(h, &ps);
    return 0;
  }
  if (m == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE prev, PWSTR cmd, int show) {
  (void)prev;
  useListView = wcsstr(cmd, L"listview") != 0;
  useFonts = wcsstr(cmd, L"fonts") != 0;
  WNDCLASSW wc = {0};
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursor(0, IDC_ARROW);
  wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  wc.lpszClassName = L"OvrinBareHello";
  RegisterClassW(&wc);
  RECT r = {0, 0, 492, 510};
  AdjustWindowRect(&r, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE);
  HWND h = CreateWindowW(L"OvrinBareHello", L"Hello", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                         CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, 0, 0, inst, 0);
  if (useListView) {
    HMODULE cc = LoadLibraryW(L"comctl32.dll");
    typedef BOOL(WINAPI *Init)(const INITCOMMONCONTROLSEX *);
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_LISTVIEW_CLASSES};
    ((Init)GetProcAddress(cc, "InitCommonControlsEx"))(&icc);
    HWND lv = CreateWindowW(L"SysListView32", L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 12, 100, 300, 380, h, 0, inst, 0);
    LVCOLUMNW col = {LVCF_TEXT | LVCF_WIDTH, 0, 200, (wchar_t *)L"Node"};
    SendMessageW(lv, LVM_INSERTCOLUMNW, 0, (LPARAM)&col);
    for (int i = 0; i < 12; i++) {
      LVITEMW it = {LVIF_TEXT, i, 0, 0, 0, (wchar_t *)L"node"};
      SendMessageW(lv, LVM_INSERTITEMW, 0, (LPARAM)&it);
    }
  }
  ShowWindow(h, show);
  UpdateWindow(h);
  MSG msg;
  while (GetMessageW(&msg, 0, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
EOF
  x86_64-w64-mingw32-gcc -O2 -s -municode -mwindows -static -o "$HELLO_DIR/hello.exe" "$HELLO_DIR/hello.c" ||
    { echo "figures: building the bare window failed"; exit 1; }
fi

world_enter_namespace "$0" "${ARGS[@]}"
world_up
trap world_down EXIT
JOURNEY=figures
cp "$HELLO_DIR/hello.exe" "$RUN/"
HELLO="Z:${RUN//\//\\}\\hello.exe"
CLIENT="Z:${APP//\//\\}\\OvrinWin7.exe"

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print (NR % 2 ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)); else print "n/a"}'; }
private_kb() { awk '/^Private_(Clean|Dirty|Hugetlb):/ {s += $2} END {print s}' "/proc/$1/smaps_rollup"; }
linux_pid_of() { pids_of "$1" | head -1; }

# One start of the bare window or the client: its start-up ms.
start_hello() {
  local out
  out=$(probe --class OvrinBareHello launch "$HELLO" "$WPD" "$@") || { echo "hello: $out" >&2; return 1; }
  value startup_ms "$out"
}
stop_hello() { probe --class OvrinBareHello close >/dev/null 2>&1 || true; }
start_client() {
  local out
  out=$(probe launch "$CLIENT" "$WPD") || { echo "client: $out" >&2; return 1; }
  value startup_ms "$out"
}

thousand_nodes() {
  python3 - "$PD" <<'PY'
import json, sys
pd = sys.argv[1]
outbounds = [{"type": "socks", "tag": "node %04d" % i, "server": "127.0.0.1", "server_port": 20000 + i}
             for i in range(1000)]
json.dump({"outbounds": outbounds}, open(f"{pd}/nr-svc/p/store.dat", "w"))
json.dump({"mode": "rule", "node": "node 0000"}, open(f"{pd}/nr-svc/prefs.json", "w"))
PY
}

# Private pages of a running program by mapping: the image, each DLL, the rest.
memory_map() {
  python3 - "$1" <<'PY'
import collections, re, sys
groups = collections.Counter()
name = None
for line in open(f"/proc/{sys.argv[1]}/smaps"):
    if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
        parts = line.split()
        name = parts[5] if len(parts) > 5 else "[anonymous]"
        name = name.rsplit("/", 1)[-1]
    elif line.startswith(("Private_Clean:", "Private_Dirty:")):
        groups[name] += int(line.split()[1])
for name, kb in groups.most_common(14):
    print("    %8.1f MB  %s" % (kb / 1024, name))
PY
}

declare -A FIG
record() { FIG[$1]=$2; echo "$(date -u +%FT%TZ) $1=$2" >>"$ARTIFACTS/figures.txt"; }

# ---- Start-up: alternating runs ----
if wanted start; then
JOURNEY=start
new_programdata
hello_ms=() client_ms=()
run_hello() { ms=$(start_hello) && hello_ms+=("$ms"); stop_hello; }
run_client() { ms=$(start_client) && client_ms+=("$ms"); stop_client; }
# Which goes first alternates: a start that follows the other program's exit
# may share the machine with Wine's clean-up of it.
for ((i = 0; i < RUNS; i++)); do
  if ((i % 2)); then run_client; run_hello; else run_hello; run_client; fi
done
h=$(printf '%s\n' "${hello_ms[@]}" | median)
c=$(printf '%s\n' "${client_ms[@]}" | median)
record start_hello_ms "$h"
record start_client_ms "$c"
record start_ratio "$(awk -v c="$c" -v h="$h" 'BEGIN{printf "%.2f", c / h}')"
fi

# ---- Private memory, idle: 15 s after start ----
if wanted memory; then
JOURNEY=memory
IDLE_S=15
new_programdata
start_hello >/dev/null
sleep "$IDLE_S"
hello_pid=$(linux_pid_of "hello.exe")
hello_kb=$(private_kb "$hello_pid")
[[ -n $DETAIL ]] && { echo "bare window, private pages by mapping:"; memory_map "$hello_pid"; }
stop_hello
thousand_nodes
start_client >/dev/null
sleep "$IDLE_S"
client_pid=$(client_pids | head -1)
client_kb=$(private_kb "$client_pid")
[[ -n $DETAIL ]] && { echo "client with 1,000 nodes, private pages by mapping:"; memory_map "$client_pid"; }
stop_client
record private_hello_mb "$(awk -v k="$hello_kb" 'BEGIN{printf "%.1f", k / 1024}')"
record private_client_1000_nodes_mb "$(awk -v k="$client_kb" 'BEGIN{printf "%.1f", k / 1024}')"
record private_above_bare_mb "$(awk -v c="$client_kb" -v h="$hello_kb" 'BEGIN{printf "%.1f", (c - h) / 1024}')"

if [[ -n $DETAIL ]]; then
  echo "what the pieces of a window cost on the bare window (private MB above the bare one):"
  for piece in listview fonts "listview fonts"; do
    # shellcheck disable=SC2086 # one argument per piece
    start_hello $piece >/dev/null
    sleep "$IDLE_S"
    kb=$(private_kb "$(linux_pid_of "hello.exe")")
    stop_hello
    printf '    %-24s %+.1f MB\n' "$piece" "$(awk -v k="$kb" -v h="$hello_kb" 'BEGIN{print (k - h) / 1024}')"
  done
fi
fi

# ---- Connect click to registry set; kill -9 to proxy cleared ----
if wanted connect; then
JOURNEY=connect
new_programdata
store_subscription good01
(launch) || echo "figures: the client did not start"
connect_ms=()
for ((i = 0; i < 10; i++)); do
  # Finding the button and pointing at it are not part of the figure, which
  # runs from the click to the registry value.
  at=$(center_of "$NAME_CONNECT") || break
  read -r x y <<<"$at"
  [[ $(xdotool getmouselocation) == "x:$x y:$y "* ]] || xdotool mousemove --sync "$x" "$y" || break
  ms=$(proxy_change_ms 1 xdotool click 1) || break
  connect_ms+=("$ms")
  (click "$NAME_DISCONNECT") >/dev/null || break
  probe wait-proxy 0 20000 >/dev/null || break
  (wait_for 20 "Connect again" control_shown "$NAME_CONNECT") || break
done
stop_client
probe proxy-reset >/dev/null
if ((${#connect_ms[@]} == 10)); then
  record connect_click_to_registry_ms "$(printf '%s\n' "${connect_ms[@]}" | median)"
else
  record connect_click_to_registry_ms "n/a (no connect from the window in this build)"
fi
fi

if wanted kill; then
kill_ms=()
for ((i = 0; i < 3; i++)); do
  JOURNEY=kill$i
  new_programdata
  store_subscription good01
  (launch) || break
  (click "$NAME_CONNECT") >/dev/null || { stop_client; break; }
  probe wait-proxy 1 20000 >/dev/null || { stop_client; break; }
  pid=$(client_pids | head -1)
  ms=$(proxy_change_ms 0 kill -9 "$pid") && kill_ms+=("$ms")
  stop_client
  probe proxy-reset >/dev/null
done
if ((${#kill_ms[@]})); then
  record kill9_to_proxy_cleared_ms "$(printf '%s\n' "${kill_ms[@]}" | median)"
else
  record kill9_to_proxy_cleared_ms "n/a (no connect from the window in this build)"
fi
fi

# ---- The shipped exe ----
exe32=$ROOT/build/win32/OvrinWin7.exe
if ! wanted exe; then
  :
elif [[ -f $exe32 ]]; then
  record exe32_bytes "$(stat -c %s "$exe32")"
  record exe32_stripped "$(i686-w64-mingw32-objdump -h "$exe32" | grep -q '\.debug_' && echo no || echo yes)"
else
  record exe32_bytes "n/a (build the win32 preset)"
fi

for k in start_hello_ms start_client_ms start_ratio connect_click_to_registry_ms kill9_to_proxy_cleared_ms \
  private_hello_mb private_client_1000_nodes_mb private_above_bare_mb exe32_bytes; do
  [[ -n ${FIG[$k]:-} ]] || FIG[$k]="-"
done
printf '\n%-36s %-28s %s\n' figure value goal
printf '%-36s %-28s %s\n' "start, bare window (ms, median)" "${FIG[start_hello_ms]}" ""
printf '%-36s %-28s %s\n' "start, client (ms, median)" "${FIG[start_client_ms]}" ""
printf '%-36s %-28s %s\n' "start ratio client / bare" "${FIG[start_ratio]}" "<= 1.5"
printf '%-36s %-28s %s\n' "connect click to registry (ms)" "${FIG[connect_click_to_registry_ms]}" "<= 300"
printf '%-36s %-28s %s\n' "kill -9 to proxy cleared (ms)" "${FIG[kill9_to_proxy_cleared_ms]}" "<= 500"
printf '%-36s %-28s %s\n' "private, bare window (MB)" "${FIG[private_hello_mb]}" ""
printf '%-36s %-28s %s\n' "private, client 1,000 nodes (MB)" "${FIG[private_client_1000_nodes_mb]}" ""
printf '%-36s %-28s %s\n' "private above the bare window (MB)" "${FIG[private_above_bare_mb]}" "<= 10"
printf '%-36s %-28s %s\n' "32-bit exe (bytes, stripped=${FIG[exe32_stripped]:-?})" "${FIG[exe32_bytes]}" "<= 3145728"
