#!/usr/bin/env python3
"""Loopback HTTPS servers for the TLS tests (a ctest fixture).

  tls_server.py start DIR   makes a test CA and certificates in DIR with the
                            openssl tool, starts the servers in the background
                            and returns once DIR/info.txt exists
  tls_server.py stop DIR    ends the server started for DIR (by its pid)

info.txt holds "<trusted port> <untrusted port> <optional client certificate
port> <required client certificate port>". The trusted server's certificate
is issued by DIR/ca.pem for the names localhost and sub.test; the untrusted
one is self-signed for the same names. The last two use the trusted
certificate and ask the client for a certificate of its own, optionally or
insisting on one. Paths served:
  /hello            "hello over tls"
  /sub/<token>      a small profile; ?verify=<code> sets X-Subscription-Verify
Everything listens on 127.0.0.1 only.
"""
import http.server
import os
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

PROFILE = ('{"outbounds":[{"type":"socks","tag":"node-a","server":"127.0.0.1","server_port":1080},'
           '{"type":"direct","tag":"direct"}]}')


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(d):
    ext = os.path.join(d, "leaf.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,DNS:sub.test\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Ovrin Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
            "-subj", "/CN=localhost", cwd=d)
    openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "leaf.pem", "-days", "2", "-extfile", "leaf.ext", cwd=d)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out", "self.pem", "-days", "2",
            "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,DNS:sub.test", cwd=d)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        headers = {}
        if url.path == "/until-close":
            # No length: the body ends with the TLS close_notify.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            for part in (b"first part, ", b"second part"):
                self.wfile.write(part)
                self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.unwrap()
            except OSError:
                pass
            return
        elif url.path == "/hello":
            body = b"hello over tls"
        elif url.path.startswith("/sub/"):
            body = PROFILE.encode()
            verify = urllib.parse.parse_qs(url.query).get("verify")
            if verify:
                headers["X-Subscription-Verify"] = verify[0]
            headers["X-Account-Expire"] = "2030-01-02"
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)


def serve(d):
    servers = []
    for cert, key, client_cert in (("leaf.pem", "leaf.key", ssl.CERT_NONE), ("self.pem", "self.key", ssl.CERT_NONE),
                                   ("leaf.pem", "leaf.key", ssl.CERT_OPTIONAL),
                                   ("leaf.pem", "leaf.key", ssl.CERT_REQUIRED)):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(os.path.join(d, cert), os.path.join(d, key))
        if client_cert != ssl.CERT_NONE:
            ctx.load_verify_locations(os.path.join(d, "ca.pem"))
            ctx.verify_mode = client_cert
        srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        srv.daemon_threads = True
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
        threading.Thread(target=srv.serve_forever, daemon=True).start()
        servers.append(srv)
    tmp = os.path.join(d, "info.tmp")
    with open(tmp, "w") as f:
        f.write(" ".join(str(s.server_address[1]) for s in servers) + "\n")
    os.replace(tmp, os.path.join(d, "info.txt"))
    signal.sigwait([signal.SIGTERM, signal.SIGINT])
    os._exit(0)


def start(d):
    os.makedirs(d, exist_ok=True)
    stop(d)
    for name in ("info.txt",):
        if os.path.exists(os.path.join(d, name)):
            os.remove(os.path.join(d, name))
    make_certs(d)
    log = open(os.path.join(d, "server.log"), "w")
    p = subprocess.Popen([sys.executable, __file__, "serve", d], stdout=log, stderr=log,
                         stdin=subprocess.DEVNULL, start_new_session=True)
    with open(os.path.join(d, "server.pid"), "w") as f:
        f.write(str(p.pid))
    deadline = time.time() + 30
    while not os.path.exists(os.path.join(d, "info.txt")):
        if p.poll() is not None or time.time() > deadline:
            sys.exit("tls test server did not start")
        time.sleep(0.05)


def stop(d):
    pidfile = os.path.join(d, "server.pid")
    if not os.path.exists(pidfile):
        return
    with open(pidfile) as f:
        pid = int(f.read().strip() or 0)
    os.remove(pidfile)
    if pid <= 0:
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    for _ in range(200):
        if not alive(pid):
            return
        time.sleep(0.05)


def alive(pid):
    # A finished server may stay a zombie until init reaps it.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop", "serve"):
        sys.exit(__doc__)
    if sys.argv[1] == "serve":
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGINT])
    {"start": start, "stop": stop, "serve": serve}[sys.argv[1]](sys.argv[2])
