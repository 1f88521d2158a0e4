#!/usr/bin/env python3
"""The loopback world the journeys run in, one process, every server a thread.

  subscription server  127.0.0.1:18080  /sub/<token>: the profile; tokens that
                       start with slow, huge, loop or badverify misbehave
  admin                127.0.0.1:18099  /gone, /back (the subscription server
                       stops or starts listening), /fetches (requests so far)
  upstream A (socks5+http)  127.0.0.1:18101, upstream B  127.0.0.1:18102:
                       forwarding proxies that record every destination
  target page          TARGET_IP:8080 (a "public" address the runner adds to lo)
  latency endpoint     127.0.0.1:18082/generate_204
  rule-set host        127.0.0.1:18081 (files from --rulesets, else 404)
  DNS stand-ins        127.0.0.1:15353 and :15354 (UDP), NXDOMAIN for every name

Usage: world.py DIR [--verify CODE] [--rulesets DIR] [--target-ip IP]
Writes DIR/world.ready when every server listens, DIR/<name>.log as it goes.
"""
import argparse
import http.server
import json
import os
import select
import socket
import socketserver
import struct
import threading
import time

SUB_PORT, ADMIN_PORT, RULESET_PORT, LATENCY_PORT = 18080, 18099, 18081, 18082
UPSTREAM_PORTS = {"a": 18101, "b": 18102}
DNS_PORTS = (15353, 15354)
TARGET_PORT = 8080
TARGET_BODY = b"ovrin journeys target page\n"


class World:
    def __init__(self, folder, verify, rulesets, target_ip):
        self.dir, self.verify, self.rulesets, self.target_ip = folder, verify, rulesets, target_ip
        self.lock = threading.Lock()
        self.fetches = []
        self.sub_server = None

    def log(self, name, record):
        with self.lock, open(os.path.join(self.dir, name + ".log"), "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")

    def profile(self):
        """Two nodes through the recording upstreams, one whose server does not exist."""
        outbounds = [
            {"type": "socks", "tag": "🇭🇰 Upstream A", "server": "127.0.0.1", "server_port": UPSTREAM_PORTS["a"],
             "version": "5"},
            {"type": "http", "tag": "🇯🇵 Upstream B", "server": "127.0.0.1", "server_port": UPSTREAM_PORTS["b"]},
            {"type": "socks", "tag": "🇺🇸 Gone Node", "server": "gone.node.invalid", "server_port": 1080,
             "version": "5"},
            {"type": "direct", "tag": "direct"},
        ]
        return json.dumps({"outbounds": outbounds}, ensure_ascii=False).encode()


def subscription_handler(world):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            token = self.path.rstrip("/").rsplit("/", 1)[-1]
            record = {"path": self.path, "device": self.headers.get("X-Device-Id", ""),
                      "agent": self.headers.get("User-Agent", ""), "at": time.time()}
            with world.lock:
                world.fetches.append(record)
            world.log("subscription", record)
            if not self.path.startswith("/sub/"):
                return self.reply(404, b"not found")
            if token.startswith("slow"):
                time.sleep(15)  # past the client's 10 s deadline
                return self.reply(200, world.profile(), verify=world.verify)
            if token.startswith("huge"):
                return self.reply(200, b" " * (9 * 1024 * 1024), verify=world.verify)
            if token.startswith("loop"):
                other = "/sub/loopb" if token == "loopa" else "/sub/loopa"
                return self.reply(302, b"", extra={"Location": other})
            if token.startswith("badverify"):
                return self.reply(200, world.profile(), verify="00000000")
            return self.reply(200, world.profile(), verify=world.verify,
                              extra={"X-Account-Expire": "2030-01-31"})

        def reply(self, status, body, verify=None, extra=None):
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            if verify:
                self.send_header("X-Subscription-Verify", verify)
            for k, v in (extra or {}).items():
                self.send_header(k, v)
            self.end_headers()
            try:
                self.wfile.write(body)
            except OSError:
                pass
            self.close_connection = True

    return Handler


class ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_subscription(world):
    world.sub_server = serve(ThreadingServer(("127.0.0.1", SUB_PORT), subscription_handler(world)))


def admin_handler(world):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path == "/gone" and world.sub_server:
                world.sub_server.shutdown()
                world.sub_server.server_close()
                world.sub_server = None
            elif self.path == "/back" and not world.sub_server:
                start_subscription(world)
            with world.lock:
                body = json.dumps(world.fetches).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


def simple_handler(status, body, record=None, world=None, files=None):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            if record:
                world.log(record, {"path": self.path, "host": self.headers.get("Host", ""), "at": time.time()})
            code, data = status, body
            if files is not None:
                name = os.path.basename(self.path.split("?")[0])
                path = os.path.join(files, name)
                code, data = (200, open(path, "rb").read()) if name and os.path.isfile(path) else (404, b"")
            self.send_response(code)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if code != 204:
                self.wfile.write(data)

    return Handler


def pipe(a, b):
    socks = [a, b]
    try:
        while True:
            ready, _, _ = select.select(socks, [], [], 60)
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass
    finally:
        a.close()
        b.close()


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


def upstream_handler(world, name):
    """A SOCKS5 and HTTP (CONNECT or absolute URI) proxy that records each destination."""

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            conn = self.request
            first = conn.recv(1, socket.MSG_PEEK)
            if not first:
                return
            try:
                if first == b"\x05":
                    host, port, reply = self.socks(conn)
                    out = socket.create_connection((host, port), timeout=10)
                    conn.sendall(reply)
                    pending = b""
                else:
                    host, port, pending = self.http(conn)
                    out = socket.create_connection((host, port), timeout=10)
                    if pending is None:
                        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                        pending = b""
            except OSError as e:
                world.log("upstream-" + name, {"error": str(e), "at": time.time()})
                return
            world.log("upstream-" + name, {"dest": "%s:%d" % (host, port), "at": time.time()})
            if pending:
                out.sendall(pending)
            out.settimeout(None)
            pipe(conn, out)

        def socks(self, conn):
            _, n = recv_exact(conn, 2)
            recv_exact(conn, n)
            conn.sendall(b"\x05\x00")
            _, cmd, _, atyp = recv_exact(conn, 4)
            if atyp == 1:
                host = socket.inet_ntoa(recv_exact(conn, 4))
            elif atyp == 3:
                host = recv_exact(conn, recv_exact(conn, 1)[0]).decode()
            else:
                host = socket.inet_ntop(socket.AF_INET6, recv_exact(conn, 16))
            port = struct.unpack(">H", recv_exact(conn, 2))[0]
            if cmd != 1:
                raise OSError("socks command %d" % cmd)
            return host, port, b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"

        def http(self, conn):
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    raise OSError("closed")
                head += chunk
            line = head.split(b"\r\n", 1)[0].decode()
            method, target, _ = line.split(" ", 2)
            if method == "CONNECT":
                host, _, port = target.rpartition(":")
                return host.strip("[]"), int(port), None
            rest = target.split("://", 1)[1]
            hostport, _, path = rest.partition("/")
            host, _, port = hostport.partition(":")
            head = head.replace(target.encode(), b"/" + path.encode(), 1)
            return host, int(port or 80), head

    return Handler


class TCPServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def dns_stand_in(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", port))

    def loop():
        while True:
            query, peer = sock.recvfrom(4096)
            if len(query) < 12:
                continue
            # Same id and question, QR set, RD copied, RA set, RCODE 3 (NXDOMAIN).
            flags = 0x8000 | (query[2] << 8 & 0x0100) | 0x0080 | 3
            sock.sendto(query[:2] + struct.pack(">HHHHH", flags, 1, 0, 0, 0) + query[12:], peer)

    threading.Thread(target=loop, daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--verify", default="")
    ap.add_argument("--rulesets", default="")
    ap.add_argument("--target-ip", default="203.0.113.10")
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    world = World(args.dir, args.verify, args.rulesets or None, args.target_ip)
    start_subscription(world)
    serve(ThreadingServer(("127.0.0.1", ADMIN_PORT), admin_handler(world)))
    serve(ThreadingServer(("127.0.0.1", LATENCY_PORT), simple_handler(204, b"", "latency", world)))
    serve(ThreadingServer(("127.0.0.1", RULESET_PORT),
                          simple_handler(404, b"", "rulesets", world, files=world.rulesets or "/nonexistent")))
    serve(ThreadingServer((args.target_ip, TARGET_PORT), simple_handler(200, TARGET_BODY, "target", world)))
    for name, port in UPSTREAM_PORTS.items():
        serve(TCPServer(("127.0.0.1", port), upstream_handler(world, name)))
    for port in DNS_PORTS:
        dns_stand_in(port)
    with open(os.path.join(args.dir, "world.ready"), "w") as f:
        f.write(str(os.getpid()))
    threading.Event().wait()


if __name__ == "__main__":
    main()
