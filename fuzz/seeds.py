#!/usr/bin/env python3
"""Writes the starting inputs of every fuzz target, taken from the tests'
fixtures, into <out>/<target>/. Pictures and rule sets are made with the
tools the tests use (qrencode, ImageMagick, the built rule-set files).

usage: seeds.py <out-dir> <bundled-rulesets-dir>
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import zlib

out, rulesets = sys.argv[1], sys.argv[2]
here = os.path.dirname(os.path.abspath(__file__))


def put(target, data):
    if isinstance(data, str):
        data = data.encode()
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


# Pictures: a small code in every format, and the fixtures of decoder faults.
with tempfile.TemporaryDirectory() as tmp:
    png = os.path.join(tmp, "code.png")
    subprocess.run(["qrencode", "-s", "2", "-m", "2", "-o", png, "https://sub.example/sub/AbC123"], check=True)
    for ext, extra in [("png", []), ("jpg", ["-quality", "70"]), ("gif", []), ("bmp", []),
                       ("tif", []), ("webp", ["-define", "webp:lossless=true"]),
                       ("bmp", ["-type", "Palette"]), ("gif", ["-interlace", "GIF"])]:
        path = os.path.join(tmp, "x." + ext)
        subprocess.run(["convert", png] + extra + [path], check=True)
        put("picture", open(path, "rb").read())
    # The bit matrix of the same code: width-1, height-1, then one bit per module.
    text = subprocess.run(["qrencode", "-t", "ASCII", "-m", "0", "https://sub.example/sub/AbC123"],
                          check=True, capture_output=True, text=True).stdout
    rows = [line[::2] for line in text.splitlines() if line]
    n = len(rows)
    bits = bytearray((n * n + 7) // 8)
    for y, row in enumerate(rows):
        for x, ch in enumerate(row):
            if ch == "#":
                bits[(y * n + x) // 8] |= 1 << ((y * n + x) % 8)
    put("qr_bitmatrix", bytes([n - 1, n - 1]) + bits)
for name in os.listdir(os.path.join(here, "..", "tests", "qr", "fixtures")):
    put("picture", open(os.path.join(here, "..", "tests", "qr", "fixtures", name), "rb").read())

# HTTP: the robustness test's messages; the first byte is the body limit.
for msg in [
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n3\r\nabc\r\n0\r\nT: v\r\n\r\n",
    "HTTP/1.0 302 Found\r\nLocation: /next?a=b\r\n\r\nclose-delimited body",
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
    "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
]:
    put("http", "\x3f" + msg)

for u in ["https://user:pw@[2001:db8::1]:8443/a%20b/c?q=1&r=%zz#frag", "http://example.com/sub/AbC123/",
          "//host:80/path", "../a/./b/../c?x", "mailto:someone@example.com", "http://us%40er:p%3Aw@h/",
          "see https://Sub.Example:8443/sub/AbC-12_3/ now"]:
    put("url", u)


# DNS: a question and a reply with a CNAME and two A records.
def name(n):
    return b"".join(bytes([len(p)]) + p.encode() for p in n.split(".")) + b"\0"


q = name("node.example.com") + struct.pack(">HH", 1, 1)
put("dns", struct.pack(">HHHHHH", 99, 0x0100, 1, 0, 0, 0) + q)
answers = (b"\xc0\x0c" + struct.pack(">HHIH", 5, 1, 60, len(name("edge.example.net"))) + name("edge.example.net")
           + b"\xc0\x2e" + struct.pack(">HHIH", 1, 1, 60, 4) + bytes([198, 51, 100, 1])
           + b"\xc0\x2e" + struct.pack(">HHIH", 1, 1, 60, 4) + bytes([198, 51, 100, 2]))
put("dns", struct.pack(">HHHHHH", 99, 0x8180, 1, 3, 0, 0) + q + answers)

put("dns_cache", """{" Mixed.Example ": {"ips": ["2001:db8::1", " 198.51.100.4 "], "trust": "other", "refreshAt": 0},
 "doh.example": {"ips": ["203.0.113.1"], "refreshAt": 1700000000.9, "source": "tencentDoH"},
 "odd.example": {"ips": ["203.0.113.2"], "source": " weird "}, "noip.example": {"ips": ["2001:db8::2"]},
 "": {"ips": ["203.0.113.3"]}, "notobject.example": 5}""")
put("dns_cache", '{"loaded.example":{"ips":["203.0.113.50"],"source":"aliUDP"}}')

for p in ['{"mode":"global","capture_mode":"tun"}', '{"MODE":"global","Capture_Mode":"TUN"}',
          '{"latency_test_timeout_ms":-5,"auto_connect_on_launch":false}',
          '{"latency_test_timeout_ms":3000,"unknown":[1,2]}', '{"Auto_Connect_On_Launch":false,"node":null}',
          '{"custom_proxy_domains":["a.example"],"custom_direct_domains":["b.example"],"node":"hk",'
          '"last_subscription_url":"https://s.example/sub/x","account_expire":"2030-01-01","proxy_bypass":"<local>",'
          '"ipv6_leak_protection":true}']:
    put("prefs", p)

profile = """{"outbounds":[
    {"type":"selector","tag":"auto","outbounds":["a"]},
    {"type":"VLESS","tag":"  hk-1  ","server":"h.example","server_port":443},
    {"type":"vmess","tag":"ws","server":"198.51.100.7","server_port":80,"transport":{"type":"ws"}},
    {"type":"trojan","tag":7,"server":"t.example","server_port":443},
    {"type":"direct","tag":"direct"}, "not an object", {"type":"tuic","tag":true}]}"""
for target in ("profile", "store"):
    put(target, profile)
    put(target, '{"outbounds":[{"type":"shadowsocks","tag":"ss","server":"s.example","server_port":8388,'
                '"method":"aes-128-gcm","password":"p"}]}')

for name_ in sorted(os.listdir(rulesets))[:6]:
    data = open(os.path.join(rulesets, name_), "rb").read()
    put("srs", data)
    put("srs", zlib.decompress(data[4:]))  # the body alone, for DecodeRules

auth = "Authorization: Bearer s3cret\r\n"
for r in ["GET /version HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n",
          "GET /proxies HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n",
          "PUT /proxies/ovrin-active HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 17\r\n\r\n{\"name\":\"node-a\"}",
          "GET /group/ovrin-active/delay?url=http%3A%2F%2F127.0.0.1%3A9%2F&timeout=100 HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n",
          "POST /cache/dns/flush HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n"]:
    put("control_api", r)

netstat = """
Active Connections

  Proto  Local Address          Foreign Address        State           PID
  TCP    127.0.0.1:7890         127.0.0.1:51234        ESTABLISHED     4312
  TCP    127.0.0.1:7890         0.0.0.0:0              LISTENING       4312
  TCP    0.0.0.0:9090           0.0.0.0:0              LISTENING       5120
  TCP    [::]:17890             [::]:0                 LISTENING       77
"""
for o in ["\0" + netstat, "\1" + netstat,
          "\1\r\n活动连接\r\n\r\n  协议  本地地址          外部地址        状态           PID\r\n"
          "  TCP    127.0.0.1:9090         0.0.0.0:0              LISTENING       7788\r\n",
          "\0\"sing-box.exe\",\"4312\",\"Console\",\"1\",\"25,432 K\"\r\n",
          "\0INFO: No tasks are running which match the specified criteria.\r\n",
          "\0ERROR: The process \"4312\" not found.\r\n", "\0错误: 无法终止 PID 为 4312 的进程。\r\n原因: 拒绝访问。\r\n"]:
    put("port_tools", o)
