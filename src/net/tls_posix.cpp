// OpenSSL client over a Stream through memory BIOs, so the same code runs
// over a plain connection or a proxy tunnel.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <vector>

#include "base/format.h"
#include "net/tls.h"

namespace ovrin::net {
namespace {

// Takes only the oldest queued OpenSSL error, turns it into text, then clears the rest of this
// thread's queue so a later call does not report a stale error; with an empty queue the text is
// "unknown error".
std::string opensslError() {
    unsigned long code = ERR_get_error();
    if (code == 0) return "unknown error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

// Guards the added-roots list; AddDevTrustedRootPEM appends to it while newClientContext reads it.
std::mutex gDevRootsMu;
// Function-local static list of added root certificates, shared by every later connection on this
// platform.
std::vector<X509*>& devRoots() {
    static std::vector<X509*> roots;
    return roots;
}

// Builds a new context for each connection: TLS 1.2 or newer, the system's default trust paths
// plus any added roots, and peer verification required. On failure it fills `err`, frees what it
// made and returns null.
SSL_CTX* newClientContext(std::string& err) {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (!c) {
        err = opensslError();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    if (SSL_CTX_set_default_verify_paths(c) != 1) {
        err = opensslError();
        SSL_CTX_free(c);
        return nullptr;
    }
    std::lock_guard lock(gDevRootsMu);
    // Roots are copied into this context's store when it is created, so a root added later reaches
    // only connections opened after it.
    for (X509* root : devRoots()) X509_STORE_add_cert(SSL_CTX_get_cert_store(c), root);
    // With SSL_VERIFY_PEER and no callback, a bad chain or name makes the handshake itself fail;
    // drive then reports the X509 reason.
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    return c;
}

// Owns the transport, the context, the SSL object and its two memory BIOs. OpenSSL reads
// ciphertext from `in_` and writes ciphertext to `out_`; drive and flush move bytes between those
// BIOs and the transport.
class OpenSSLStream final : public Stream {
public:
    OpenSSLStream(std::unique_ptr<Stream> transport, SSL_CTX* ctx, SSL* ssl, BIO* in, BIO* out)
        : transport_(std::move(transport)), ctx_(ctx), ssl_(ssl), in_(in), out_(out) {}
    ~OpenSSLStream() override {
        SSL_free(ssl_);  // frees both BIOs
        SSL_CTX_free(ctx_);
    }

    // Drives one OpenSSL call until it stops asking for transport I/O.
    template <class Op>
    Result<int> drive(const Context& ctx, Op op, std::string_view what) {
        // Each pass retries the operation after feeding input. flush runs after every call, failed
        // ones included, so handshake messages or alerts that OpenSSL queued reach the peer before
        // waiting on input.
        for (;;) {
            ERR_clear_error();
            int r = op();
            if (auto f = flush(ctx); !f) return Fail(f.error());
            if (r > 0) return r;
            int code = SSL_get_error(ssl_, r);
            // OpenSSL needs more ciphertext: one transport read of up to 16 KiB goes into `in_`,
            // then the call is retried. A transport error or deadline ends the call.
            if (code == SSL_ERROR_WANT_READ) {
                char buf[16384];
                auto n = transport_->read(ctx, buf, sizeof buf);
                if (!n) return Fail(n.error());
                BIO_write(in_, buf, static_cast<int>(*n));
                continue;
            }
            // Memory BIOs take any amount of output, and flush has already sent it, so a retry is
            // all that is needed.
            if (code == SSL_ERROR_WANT_WRITE) continue;
            if (code == SSL_ERROR_ZERO_RETURN) return Fail(ErrEOF());
            if (code == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
                ERR_clear_error();
                return Fail(Format("tls: failed to verify certificate: %s",
                                   X509_verify_cert_error_string(SSL_get_verify_result(ssl_))));
            }
            // SYSCALL with an empty error queue is the transport ending without a TLS close,
            // reported as plain EOF.
            if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return Fail(ErrEOF());
            return Fail(Format("tls %s: %s", what, opensslError()));
        }
    }

    Status handshake(const Context& ctx) {
        auto r = drive(ctx, [this] { return SSL_do_handshake(ssl_); }, "handshake");
        if (!r) return Fail(r.error());
        return {};
    }

    Result<size_t> read(const Context& ctx, char* buf, size_t n) override {
        // SSL_read takes an int count, so large requests are capped at 1 GiB; for n =
        // 3,000,000,000, want is 1,073,741,824.
        int want = static_cast<int>(std::min<size_t>(n, 1 << 30));
        auto r = drive(ctx, [&] { return SSL_read(ssl_, buf, want); }, "read");
        if (!r) return Fail(r.error());
        return static_cast<size_t>(*r);
    }

    Status writeAll(const Context& ctx, std::string_view data) override {
        while (!data.empty()) {
            // Same int cap as read; the loop sends what remains.
            int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 30));
            auto r = drive(ctx, [&] { return SSL_write(ssl_, data.data(), chunk); }, "write");
            if (!r) return Fail(r.error());
            data.remove_prefix(static_cast<size_t>(*r));
        }
        return {};
    }

    // Closing goes straight to the transport; the SSL object and context are freed only by the
    // destructor.
    void close() override { transport_->close(); }

private:
    // Drains all ciphertext queued in `out_` to the transport in pieces of up to 16 KiB, and
    // returns success once BIO_read finds nothing left.
    Status flush(const Context& ctx) {
        char buf[16384];
        for (;;) {
            int n = BIO_read(out_, buf, sizeof buf);
            if (n <= 0) return {};
            if (auto w = transport_->writeAll(ctx, std::string_view(buf, static_cast<size_t>(n))); !w) return w;
        }
    }

    std::unique_ptr<Stream> transport_;
    SSL_CTX* ctx_;
    SSL* ssl_;
    // After SSL_set_bio both BIOs belong to `ssl_`, which frees them.
    BIO* in_;
    BIO* out_;
};

}  // namespace

// The stream is built before the name checks are set up, so any later failure frees the SSL object
// and context through its destructor. The handshake runs here, so the stream returned is ready to
// use.
Result<std::unique_ptr<Stream>> TLSClient(const Context& ctx, std::unique_ptr<Stream> transport,
                                          std::string_view serverName) {
    std::string err;
    SSL_CTX* sslCtx = newClientContext(err);
    if (!sslCtx) return Fail(Format("tls: %s", err));
    SSL* ssl = SSL_new(sslCtx);
    if (!ssl) {
        SSL_CTX_free(sslCtx);
        return Fail(Format("tls: %s", opensslError()));
    }
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    auto stream = std::make_unique<OpenSSLStream>(std::move(transport), sslCtx, ssl, in, out);
    std::string name(serverName);
    // Puts the SSL object in client role, so the handshake starts by sending the ClientHello.
    SSL_set_connect_state(ssl);
    // SNI only for names; an address is checked as an IP instead of a host.
    bool isIP = IsIPLiteral(name);
    if (!isIP) SSL_set_tlsext_host_name(ssl, name.c_str());
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (isIP) {
        X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    } else {
        // NO_PARTIAL_WILDCARDS accepts a wildcard only as a whole left-most label, never as part
        // of one.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    }
    if (auto h = stream->handshake(ctx); !h) return Fail(h.error());
    return std::unique_ptr<Stream>(std::move(stream));
}

#if OVRIN_DEV_ENDPOINTS
// Reads only the first PEM certificate in `pem`. It stays in the list for the life of the program
// and is used by every context created after this call.
Status AddDevTrustedRootPEM(std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return Fail(Format("tls: read root certificate: %s", opensslError()));
    std::lock_guard lock(gDevRootsMu);
    devRoots().push_back(cert);
    return {};
}
#endif

}  // namespace ovrin::net
