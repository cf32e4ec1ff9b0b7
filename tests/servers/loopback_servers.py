"""The loopback servers of the test suite: a certificate/CRL HTTP server, an OCSP responder, a time-stamp authority
and two forwarding proxies, all on 127.0.0.1 (see README.md for the interface).

Each OCSP request is answered by `openssl ocsp -index ... -reqin ... -respout ...` and each time-stamp request by
`openssl ts -reply`, one openssl process per request with a time limit. Fault modes are chosen per request by a
`mode` query parameter or per server through GET /control on the HTTP server.
"""

import base64
import datetime
import hashlib
import re
import secrets
import http.server
import json
import os
import select
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

ENGINE_PATH = "/usr/lib/x86_64-linux-gnu/engines-3/gost.so"
FAMILY_DIGEST = {"gost2001": "md_gost94", "gost2012_256": "md_gost12_256", "gost2012_512": "md_gost12_512",
                 "rsa": "sha256"}
SERVER_NAMES = ("http", "ocsp", "tsa", "proxy")
OPENSSL_TIMEOUT = 20
MAX_BODY = 1 << 20
PROXY_USER = "proxy-user"
PROXY_PASSWORD = "proxy-secret"
DIGEST_REALM = "tessarin-test"


def write_openssl_configs(state_dir, pki_dir):
    """Two files: the OPENSSL_CONF of every openssl run (it loads the GOST engine) and the time-stamp
    configuration with a section per family (given to `openssl ts -reply -config`)."""
    engine = ["openssl_conf = openssl_def", "[openssl_def]", "engines = engine_section", "[engine_section]",
              "gost = gost_section", "[gost_section]", "engine_id = gost", f"dynamic_path = {ENGINE_PATH}",
              "default_algorithms = ALL"]
    with open(os.path.join(state_dir, "openssl-servers.cnf"), "w") as f:
        f.write("\n".join(engine) + "\n")
    lines = ["[tsa]", "default_tsa = tsa_rsa"]
    for family, digest in FAMILY_DIGEST.items():
        folder = os.path.join(pki_dir, family)
        serial = os.path.join(state_dir, f"tsa-{family}.serial")
        if not os.path.exists(serial):
            with open(serial, "w") as f:
                f.write("01\n")
        lines += [f"[tsa_{family}]",
                  f"serial = {serial}",
                  "crypto_device = builtin",
                  f"signer_cert = {folder}/tsa.pem",
                  f"certs = {folder}/ca.pem",
                  f"signer_key = {folder}/tsa.key",
                  f"signer_digest = {digest}",
                  "default_policy = 1.2.643.2.2.38.4.1",
                  "other_policies = 1.2.643.2.2.38.4.2",
                  "digests = md_gost94, md_gost12_256, md_gost12_512, sha1, sha256, sha384, sha512",
                  "accuracy = secs:1, millisecs:500",
                  "clock_precision_digits = 3",
                  "ordering = no",
                  "tsa_name = yes",
                  "ess_cert_id_chain = no",
                  f"ess_cert_id_alg = {digest}",
                  ""]
    with open(os.path.join(state_dir, "tsa.cnf"), "w") as f:
        f.write("\n".join(lines) + "\n")


def write_tls_material(state_dir, pki_dir):
    """A TLS server certificate for 127.0.0.1 issued by the rsa family's CA (serverAuth), its key, the chain file
    the server presents and the CA file it checks client certificates against."""
    rsa = os.path.join(pki_dir, "rsa")
    key, csr, cert = (os.path.join(state_dir, f"tls-server.{ext}") for ext in ("key", "csr", "pem"))
    ext = os.path.join(state_dir, "tls-server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature, keyEncipherment\n"
                "extendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1\n")
    env = dict(os.environ, OPENSSL_CONF=os.path.join(state_dir, "openssl-servers.cnf"))
    for args in (["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key],
                 ["req", "-new", "-key", key, "-subj", "/O=Tessarin Test/CN=127.0.0.1", "-out", csr],
                 ["x509", "-req", "-in", csr, "-CA", f"{rsa}/ca.pem", "-CAkey", f"{rsa}/ca.key", "-CAcreateserial",
                  "-days", "30", "-extfile", ext, "-out", cert]):
        subprocess.run(["openssl"] + args, env=env, check=True, capture_output=True, timeout=OPENSSL_TIMEOUT)
    chain = os.path.join(state_dir, "tls-server-chain.pem")
    clients = os.path.join(state_dir, "tls-client-ca.pem")
    with open(chain, "w") as out, open(cert) as a, open(f"{rsa}/ca.pem") as b:
        out.write(a.read() + b.read())
    with open(clients, "w") as out, open(f"{rsa}/root.pem") as a, open(f"{rsa}/ca.pem") as b:
        out.write(a.read() + b.read())
    return chain, key, clients


# --- minimal DER walking, enough to edit one value of a request for the wrong-nonce / wrong-imprint modes ---

def der_header(data, pos):
    """(tag, header length, content length) of the element at pos."""
    tag = data[pos]
    first = data[pos + 1]
    if first < 0x80:
        return tag, 2, first
    count = first & 0x7F
    return tag, 2 + count, int.from_bytes(data[pos + 2:pos + 2 + count], "big")


def der_children(data, pos):
    """Positions of the children of the constructed element at pos."""
    _, hlen, clen = der_header(data, pos)
    cur, end, out = pos + hlen, pos + hlen + clen, []
    while cur < end:
        out.append(cur)
        _, h, c = der_header(data, cur)
        cur += h + c
    return out


def flip_last_content_byte(data, pos):
    _, hlen, clen = der_header(data, pos)
    if clen == 0:
        return data
    at = pos + hlen + clen - 1
    return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]


def tsq_with_wrong_imprint(query):
    imprint = der_children(query, 0)[1]
    return flip_last_content_byte(query, der_children(query, imprint)[1])


def tsq_with_wrong_nonce(query):
    for child in der_children(query, 0)[2:]:
        if query[child] == 0x02:
            return flip_last_content_byte(query, child)
    return query


NONCE_OID = bytes.fromhex("06092b0601050507300102")


def ocsp_request_with_wrong_nonce(request):
    at = request.find(NONCE_OID)
    if at < 0:
        return request
    cur = at + len(NONCE_OID)
    if request[cur] == 0x01:
        _, h, c = der_header(request, cur)
        cur += h + c
    return flip_last_content_byte(request, cur)


class ServerState:
    """Everything the handlers share: folders, the openssl configuration, per-server modes and hit counters."""

    def __init__(self, state_dir, pki_dir, openssl_conf):
        self.state_dir = state_dir
        self.pki_dir = pki_dir
        self.openssl_conf = openssl_conf
        self.lock = threading.Lock()
        self.modes = {name: "normal" for name in SERVER_NAMES}
        self.tsa_auth = None
        self.hits = {name: 0 for name in SERVER_NAMES}
        self.tagged = {}  # tag -> {server: requests carrying ?tag=...}
        self.digest_nonces = set()
        self.tsa_serial_lock = threading.Lock()  # openssl ts -reply rewrites the serial file
        self.stop = threading.Event()

    def count(self, server, query=None):
        tag = (query or {}).get("tag", [None])[0]
        with self.lock:
            self.hits[server] += 1
            if tag:
                counts = self.tagged.setdefault(tag, {})
                counts[server] = counts.get(server, 0) + 1

    def mode_for(self, server, query):
        requested = query.get("mode", [None])[0]
        with self.lock:
            return requested or self.modes[server]

    def run_openssl(self, args):
        env = dict(os.environ, OPENSSL_CONF=self.openssl_conf)
        return subprocess.run(["openssl"] + args, env=env, capture_output=True, timeout=OPENSSL_TIMEOUT)

    def family_dir(self, family):
        if family not in FAMILY_DIGEST:
            return None
        return os.path.join(self.pki_dir, family)


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "TessarinTestServer/1.0"
    protocol_version = "HTTP/1.0"
    kind = "http"

    def log_message(self, fmt, *args):
        log = os.path.join(self.server.state.state_dir, "servers.log")
        with open(log, "a") as f:
            f.write("%s %s %s\n" % (self.kind, self.address_string(), fmt % args))

    @property
    def state(self):
        return self.server.state

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(30)
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                self.request.close()
                raise
        super().setup()

    def answer(self, code, body=b"", content_type="application/octet-stream", headers=None):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise ValueError("body too large")
        return self.rfile.read(length)

    def split(self):
        url = urllib.parse.urlsplit(self.path)
        return url.path, urllib.parse.parse_qs(url.query)

    def apply_fault(self, mode):
        """Handles the modes that replace the answer; returns True when the answer was given."""
        if mode.startswith("delay:"):
            time.sleep(min(float(mode[6:]), 600))
            return False
        if mode == "garbage":
            self.answer(200, b"\x13\x37 this is not DER \xff\x00" * 8, self.reply_type)
            return True
        if mode.startswith("http:"):
            self.answer(int(mode[5:]), b"fault mode\n", "text/plain")
            return True
        if mode == "oversize":  # more than the clients' 16 MiB cap
            chunk = b"\0" * (1 << 20)
            self.send_response(200)
            self.send_header("Content-Type", self.reply_type)
            self.send_header("Content-Length", str(17 * len(chunk)))
            self.end_headers()
            try:
                for _ in range(17):
                    self.wfile.write(chunk)
            except OSError:
                pass  # the client hung up at its cap
            return True
        if mode == "drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return True
        return False

    reply_type = "application/octet-stream"


class FileHandler(Handler):
    kind = "http"

    def do_GET(self):
        path, query = self.split()
        if path == "/control":
            return self.control(query)
        if path == "/stats":
            with self.state.lock:
                body = json.dumps({"hits": self.state.hits, "modes": self.state.modes,
                                   "tagged": self.state.tagged}).encode()
            return self.answer(200, body, "application/json")
        self.state.count("http", query)
        if self.apply_fault(self.state.mode_for("http", query)):
            return
        parts = [p for p in path.split("/") if p]
        folder = self.state.family_dir(parts[0]) if len(parts) == 2 else None
        name = parts[1] if folder else ""
        if not folder or name.startswith(".") or "/" in name:
            return self.answer(404, b"not found\n", "text/plain")
        file_path = os.path.join(folder, name)
        if not os.path.isfile(file_path):
            return self.answer(404, b"not found\n", "text/plain")
        with open(file_path, "rb") as f:
            body = f.read()
        types = {".crl": "application/pkix-crl", ".cer": "application/pkix-cert", ".pem": "text/plain"}
        self.answer(200, body, types.get(os.path.splitext(name)[1], "application/octet-stream"))

    do_HEAD = do_GET

    def control(self, query):
        state = self.state
        if "shutdown" in query:
            self.answer(200, b"stopping\n", "text/plain")
            state.stop.set()
            return
        server = query.get("server", [""])[0]
        if server not in SERVER_NAMES:
            return self.answer(400, b"unknown server\n", "text/plain")
        with state.lock:
            if "mode" in query:
                state.modes[server] = query["mode"][0]
            if "auth" in query and server == "tsa":
                state.tsa_auth = query["auth"][0] or None
        self.answer(200, b"ok\n", "text/plain")


class PostHandler(Handler):
    """Common part of the OCSP responder and the TSA: POST /<family>[?mode=...&auth=user:password]."""

    def do_POST(self):
        path, query = self.split()
        self.state.count(self.kind, query)
        try:
            body = self.read_body()
        except ValueError:
            return self.answer(413, b"too large\n", "text/plain")
        self.challenge = 'Basic realm="tessarin-test"'
        if not self.authorised(query):
            return self.answer(401, b"authentication required\n", "text/plain", {"WWW-Authenticate": self.challenge})
        mode = self.state.mode_for(self.kind, query)
        if self.apply_fault(mode):
            return
        folder = self.state.family_dir(path.strip("/"))
        if folder is None:
            return self.answer(404, b"unknown family\n", "text/plain")
        if mode.startswith("status:"):
            return self.answer(200, self.status_only(int(mode[7:])), self.reply_type)
        try:
            reply = self.make_reply(folder, path.strip("/"), body, mode)
        except (subprocess.SubprocessError, IndexError, OSError) as e:
            self.log_message("openssl failed: %s", e)
            return self.answer(500, b"responder failure\n", "text/plain")
        if reply is None:
            return self.answer(400, b"bad request\n", "text/plain")
        self.answer(200, reply, self.reply_type)

    def authorised(self, query):
        return True

    def openssl_files(self, request):
        work = tempfile.mkdtemp(dir=self.state.state_dir, prefix="req-")
        req_path = os.path.join(work, "request.der")
        with open(req_path, "wb") as f:
            f.write(request)
        return work, req_path, os.path.join(work, "reply.der")

    def finish_openssl(self, work, result, reply_path):
        try:
            if result.returncode != 0 or not os.path.exists(reply_path):
                self.log_message("openssl: %s", result.stderr.decode(errors="replace")[-400:])
                return None
            with open(reply_path, "rb") as f:
                return f.read()
        finally:
            for name in os.listdir(work):
                os.unlink(os.path.join(work, name))
            os.rmdir(work)


class OcspHandler(PostHandler):
    kind = "ocsp"
    reply_type = "application/ocsp-response"
    RESPONDER_OPTIONS = {"no-certs": ["-resp_no_certs"], "key-id": ["-resp_key_id"]}

    @staticmethod
    def status_only(status):
        return bytes([0x30, 0x03, 0x0A, 0x01, status])

    def make_reply(self, folder, family, request, mode):
        if mode == "wrong-nonce":
            request = ocsp_request_with_wrong_nonce(request)
        responder = "ocsp"
        if mode.startswith("responder:"):  # signed by another certificate of the family
            responder = mode[10:]
            if not re.fullmatch(r"[a-z_0-9]+", responder) or not os.path.isfile(f"{folder}/{responder}.key"):
                return None
        work, req_path, reply_path = self.openssl_files(request)
        result = self.state.run_openssl([
            "ocsp", "-index", f"{folder}/ca-index.txt", "-CA", f"{folder}/ca.pem", "-rsigner",
            f"{folder}/{responder}.pem", "-rkey", f"{folder}/{responder}.key", "-rmd", FAMILY_DIGEST[family],
            "-ndays", "1", "-reqin", req_path, "-respout", reply_path] + self.RESPONDER_OPTIONS.get(mode, []))
        reply = self.finish_openssl(work, result, reply_path)
        if reply is not None and mode.startswith("clock:"):
            reply = self.with_clock_offset(reply, float(mode[6:]), folder, family, responder, True)
        elif reply is not None and mode.startswith("this-update:"):
            reply = self.with_clock_offset(reply, float(mode[12:]), folder, family, responder, False)
        return reply

    def with_clock_offset(self, reply, offset, folder, family, responder, produced_too):
        """The reply as a responder whose clock is `offset` seconds off would have made it: thisUpdate and
        nextUpdate (and producedAt when produced_too) moved by the offset, signed again with the responder's key."""
        body = der_children(reply, 0)[1]  # responseBytes [0]
        inner = der_children(reply, body)[0]  # SEQUENCE { responseType, response OCTET STRING }
        octets = der_children(reply, inner)[1]
        _, hlen, clen = der_header(reply, octets)
        basic_at, basic_end = octets + hlen, octets + hlen + clen
        basic = reply[basic_at:basic_end]
        tbs_at = der_children(basic, 0)[0]
        _, h, c = der_header(basic, tbs_at)
        tbs = bytearray(basic[tbs_at:tbs_at + h + c])
        times = ocsp_response_times(bytes(tbs))
        for at in times if produced_too else times[1:]:
            shift_generalized_time(tbs, at, offset)
        work = tempfile.mkdtemp(dir=self.state.state_dir, prefix="clock-")
        try:
            tbs_path, sig_path = os.path.join(work, "tbs.der"), os.path.join(work, "sig.bin")
            with open(tbs_path, "wb") as f:
                f.write(tbs)
            result = self.state.run_openssl(["dgst", "-" + FAMILY_DIGEST[family], "-sign",
                                             f"{folder}/{responder}.key", "-binary", "-out", sig_path, tbs_path])
            if result.returncode != 0:
                self.log_message("openssl dgst: %s", result.stderr.decode(errors="replace")[-400:])
                return None
            with open(sig_path, "rb") as f:
                signature = f.read()
        finally:
            for name in os.listdir(work):
                os.unlink(os.path.join(work, name))
            os.rmdir(work)
        sig_at = der_children(basic, 0)[2]  # BIT STRING: unused-bits byte, then the signature
        _, sh, sc = der_header(basic, sig_at)
        if sc != len(signature) + 1:
            return None  # a signature of another length would change every enclosing length
        basic = (basic[:tbs_at] + bytes(tbs) + basic[tbs_at + h + c:sig_at + sh + 1] + signature
                 + basic[sig_at + sh + sc:])
        return reply[:basic_at] + basic + reply[basic_end:]


def ocsp_response_times(tbs):
    """Positions of producedAt and of each single response's thisUpdate and nextUpdate in a ResponseData."""
    fields = der_children(tbs, 0)
    if tbs[fields[0]] == 0xA0:  # version
        fields = fields[1:]
    times = [fields[1]]
    for single in der_children(tbs, fields[2]):
        parts = der_children(tbs, single)
        times.append(parts[2])
        if len(parts) > 3 and tbs[parts[3]] == 0xA0:
            times.append(der_children(tbs, parts[3])[0])
    return times


def shift_generalized_time(data, at, offset):
    """Moves the GeneralizedTime YYYYMMDDHHMMSSZ at `at` by offset seconds, in place (the length stays)."""
    _, hlen, clen = der_header(data, at)
    text = bytes(data[at + hlen:at + hlen + clen]).decode()
    moved = datetime.datetime.strptime(text, "%Y%m%d%H%M%SZ") + datetime.timedelta(seconds=offset)
    data[at + hlen:at + hlen + clen] = moved.strftime("%Y%m%d%H%M%SZ").encode()


class TsaHandler(PostHandler):
    kind = "tsa"
    reply_type = "application/timestamp-reply"

    @staticmethod
    def status_only(status):
        return bytes([0x30, 0x05, 0x30, 0x03, 0x02, 0x01, status])

    def authorised(self, query):
        digest = query.get("digest", [None])[0]
        if digest:
            return self.digest_authorised(digest)
        required = query.get("auth", [None])[0]
        if required is None:
            with self.state.lock:
                required = self.state.tsa_auth
        if not required:
            return True
        expected = "Basic " + base64.b64encode(required.encode()).decode()
        return self.headers.get("Authorization", "") == expected

    def digest_authorised(self, credentials):
        """HTTP Digest (RFC 7616, MD5, qop=auth) for the credentials USER:PASSWORD."""
        user, _, password = credentials.partition(":")
        header = self.headers.get("Authorization", "")
        fields = dict(re.findall(r'(\w+)="?([^",]*)"?', header[7:])) if header.startswith("Digest ") else {}
        with self.state.lock:
            known = fields.get("nonce") in self.state.digest_nonces
        if known and fields.get("username") == user and fields.get("realm") == DIGEST_REALM:
            md5 = lambda text: hashlib.md5(text.encode()).hexdigest()  # noqa: E731
            ha1 = md5(f"{user}:{DIGEST_REALM}:{password}")
            ha2 = md5(f"{self.command}:{fields.get('uri', '')}")
            expected = md5(f"{ha1}:{fields['nonce']}:{fields.get('nc', '')}:{fields.get('cnonce', '')}:auth:{ha2}")
            if fields.get("response") == expected:
                return True
        nonce = secrets.token_hex(16)
        with self.state.lock:
            self.state.digest_nonces.add(nonce)
        self.challenge = f'Digest realm="{DIGEST_REALM}", qop="auth", algorithm=MD5, nonce="{nonce}"'
        return False

    def make_reply(self, folder, family, query, mode):
        if mode == "wrong-imprint":
            query = tsq_with_wrong_imprint(query)
        elif mode == "wrong-nonce":
            query = tsq_with_wrong_nonce(query)
        work, req_path, reply_path = self.openssl_files(query)
        with self.state.tsa_serial_lock:
            result = self.state.run_openssl([
                "ts", "-reply", "-config", os.path.join(self.state.state_dir, "tsa.cnf"), "-section", f"tsa_{family}",
                "-queryfile", req_path, "-out", reply_path])
        return self.finish_openssl(work, result, reply_path)


class ProxyHandler(Handler):
    """A forwarding HTTP proxy that reaches 127.0.0.1 only: absolute-URI requests and CONNECT tunnels."""

    kind = "proxy"

    def authorised(self):
        if not self.server.require_auth:
            return True
        token = base64.b64encode(f"{PROXY_USER}:{PROXY_PASSWORD}".encode()).decode()
        if self.headers.get("Proxy-Authorization", "") == "Basic " + token:
            return True
        self.answer(407, b"proxy authentication required\n", "text/plain",
                    {"Proxy-Authenticate": 'Basic realm="tessarin-proxy"'})
        return False

    def forward(self):
        if not self.authorised():
            return
        url = urllib.parse.urlsplit(self.path)
        if url.scheme != "http" or url.hostname != "127.0.0.1" or not url.port:
            return self.answer(403, b"only http://127.0.0.1 is forwarded\n", "text/plain")
        self.state.count("proxy")
        body = self.read_body() if self.command == "POST" else b""
        target = url.path + ("?" + url.query if url.query else "")
        with socket.create_connection(("127.0.0.1", url.port), timeout=120) as upstream:
            head = [f"{self.command} {target} HTTP/1.0"]
            for name, value in self.headers.items():
                if name.lower() not in ("proxy-authorization", "proxy-connection", "connection", "keep-alive"):
                    head.append(f"{name}: {value}")
            upstream.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)
            while True:
                chunk = upstream.recv(65536)
                if not chunk:
                    break
                self.wfile.write(chunk)
        self.close_connection = True

    do_GET = do_POST = do_HEAD = forward

    def do_CONNECT(self):
        if not self.authorised():
            return
        host, _, port = self.path.rpartition(":")
        if host != "127.0.0.1" or not port.isdigit():
            return self.answer(403, b"only 127.0.0.1 is tunnelled\n", "text/plain")
        self.state.count("proxy")
        with socket.create_connection(("127.0.0.1", int(port)), timeout=120) as upstream:
            self.send_response(200, "Connection established")
            self.end_headers()
            sockets = [self.connection, upstream]
            while True:
                ready, _, _ = select.select(sockets, [], [], 120)
                if not ready:
                    break
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        self.close_connection = True
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, handler, state, require_auth=False):
        super().__init__(("127.0.0.1", 0), handler)
        self.state = state
        self.require_auth = require_auth
        self.tls = None

    @property
    def port(self):
        return self.server_address[1]

    def use_tls(self, chain, key, client_ca=None):
        """Serves HTTPS from now on; with client_ca, a client certificate issued under it is required."""
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(chain, key)
        if client_ca:
            self.tls.verify_mode = ssl.CERT_REQUIRED
            self.tls.load_verify_locations(client_ca)

    def get_request(self):
        sock, address = super().get_request()
        if self.tls:  # the handshake runs in the request's thread (Handler.setup), never in the accept loop
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address


def make_servers(state):
    return {"http": Server(FileHandler, state), "ocsp": Server(OcspHandler, state), "tsa": Server(TsaHandler, state),
            "tsa_tls": Server(TsaHandler, state), "tsa_tls_client": Server(TsaHandler, state),
            "proxy": Server(ProxyHandler, state), "proxy_auth": Server(ProxyHandler, state, require_auth=True)}


def enable_tls(servers, state_dir, pki_dir):
    chain, key, client_ca = write_tls_material(state_dir, pki_dir)
    servers["tsa_tls"].use_tls(chain, key)
    servers["tsa_tls_client"].use_tls(chain, key, client_ca)


def serve(servers, state, lifetime):
    """Serves until the lifetime ends or a shutdown control request arrives."""
    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
               for s in servers.values()]
    for t in threads:
        t.start()
    state.stop.wait(lifetime)
    for s in servers.values():
        s.shutdown()
        s.server_close()
