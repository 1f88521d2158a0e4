// SChannel client over a Stream. The handshake runs with manual credential
// validation; the server's chain is then built and checked here against the
// system's trusted roots and the server name, since Wine's SChannel checks
// nothing by itself (and this is also correct on Windows).
#define SECURITY_WIN32
#include <windows.h>
#include <security.h>
#include <schannel.h>
#include <wincrypt.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "net/tls.h"
#include "platform/win32/wide.h"

namespace ovrin::net {
namespace {

// The SSL policy's "ignore unknown CA" check flag (winhttp.h's value).
constexpr DWORD kIgnoreUnknownCA = 0x00000100;

// Formats an SSPI status code as system error text.
std::string secError(SECURITY_STATUS s) { return win::ErrorText(static_cast<unsigned long>(s)); }

// Guards both the added-roots store and gHaveDevRoots.
std::mutex gDevRootsMu;
// A memory store of roots that test builds trust besides the system's.
HCERTSTORE devRootStore() {
    // Created once on first use and never closed; every added root lands in this in-memory store.
    static HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    return store;
}
// Lets callers skip the store when nothing was added; set only by a successful
// AddDevTrustedRootPEM.
bool gHaveDevRoots = false;

// CertCompareCertificate matches by issuer and serial number. The matched context is freed on
// return, and when enumeration runs out it has already released the last one.
bool isDevRoot(PCCERT_CONTEXT cert) {
    std::lock_guard lock(gDevRootsMu);
    if (!gHaveDevRoots) return false;
    PCCERT_CONTEXT it = nullptr;
    while ((it = CertEnumCertificatesInStore(devRootStore(), it)) != nullptr) {
        if (CertCompareCertificate(X509_ASN_ENCODING, it->pCertInfo, cert->pCertInfo)) {
            CertFreeCertificateContext(it);
            return true;
        }
    }
    return false;
}

// Checks the peer's chain against the trusted roots and `serverName`.
Status verifyServerCertificate(PCCERT_CONTEXT cert, const std::wstring& serverName) {
    // The collection store joins the certificates the server sent with any added roots. It is
    // passed to the chain engine as extra material, while system roots come from the default
    // engine. It can be closed right after the chain is built, because the chain context holds its
    // own references.
    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (!extra) return Fail(Format("tls: open store: %s", win::ErrorText(GetLastError())));
    CertAddStoreToCollection(extra, cert->hCertStore, 0, 0);
    {
        std::lock_guard lock(gDevRootsMu);
        if (gHaveDevRoots) CertAddStoreToCollection(extra, devRootStore(), 0, 0);
    }

    // Asks for the server-authentication usage, so a certificate not valid for it shows up as a
    // bit in the chain's error status.
    LPSTR usage = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = &usage;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    BOOL built = CertGetCertificateChain(nullptr, cert, nullptr, extra, &chainPara, 0, nullptr, &chain);
    CertCloseStore(extra, 0);
    if (!built) return Fail(Format("tls: build certificate chain: %s", win::ErrorText(GetLastError())));

    DWORD errors = chain->TrustStatus.dwErrorStatus;
    DWORD checks = 0;
    // Only a status that is exactly "untrusted root" is forgiven, and only when the last element
    // of the first simple chain is an added root; any other error bit alongside it keeps the
    // failure. kIgnoreUnknownCA then stops the SSL policy from rejecting that same root again.
    if (errors == CERT_TRUST_IS_UNTRUSTED_ROOT && chain->cChain > 0) {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        if (simple->cElement > 0 && isDevRoot(simple->rgpElement[simple->cElement - 1]->pCertContext)) {
            errors = 0;
            checks = kIgnoreUnknownCA;
        }
    }
    if (errors != 0) {
        CertFreeCertificateChain(chain);
        // The status is printed as eight hex digits: errors = 0x20 gives "chain error status
        // 0x00000020".
        return Fail(Format("tls: failed to verify certificate: chain error status 0x%s",
                           [&] {
                               char hex[16];
                               std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(errors));
                               return std::string(hex);
                           }()));
    }

    // The SSL policy checks the server name against the certificate and applies `checks` (zero
    // unless an added root was accepted).
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = checks;
    ssl.pwszServerName = const_cast<wchar_t*>(serverName.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    BOOL ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
    CertFreeCertificateChain(chain);
    // A false return means the policy could not be evaluated at all; the verdict itself is in
    // status.dwError.
    if (!ok) return Fail(Format("tls: verify certificate: %s", win::ErrorText(GetLastError())));
    if (status.dwError != 0) {
        return Fail(Format("tls: failed to verify certificate: %s", win::ErrorText(status.dwError)));
    }
    return {};
}

// handshake must succeed before read or writeAll, since it sets `context_` and `sizes_`.
// `encrypted_` holds received ciphertext not yet decrypted, and `plain_` holds decrypted bytes not
// yet returned to the caller.
class SChannelStream final : public Stream {
public:
    explicit SChannelStream(std::unique_ptr<Stream> transport) : transport_(std::move(transport)) {}
    ~SChannelStream() override {
        // The have-flags make sure only handles that were actually acquired get released.
        if (haveContext_) DeleteSecurityContext(&context_);
        if (haveCred_) FreeCredentialsHandle(&cred_);
    }

    Status handshake(const Context& ctx, std::string_view serverName) {
        SCHANNEL_CRED sc{};
        sc.dwVersion = SCHANNEL_CRED_VERSION;
        // TLS 1.2 is off by default for clients on Windows 7; ask for it.
        sc.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        // Manual validation keeps SChannel from judging the chain, which verifyServerCertificate
        // does after the handshake. No-default-creds stops a client certificate from being picked
        // automatically.
        sc.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        TimeStamp expiry;
        SECURITY_STATUS s = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                      nullptr, &sc, nullptr, nullptr, &cred_, &expiry);
        if (s != SEC_E_OK) return Fail(Format("tls: acquire credentials: %s", secError(s)));
        haveCred_ = true;

        std::wstring target = win::Wide(serverName);
        DWORD flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                            ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                            ISC_REQ_MANUAL_CRED_VALIDATION;
        // Bytes from the server not yet consumed by InitializeSecurityContextW.
        std::string in;
        bool first = true;
        for (;;) {
            // Rounds that need no new input from the server still end at the deadline.
            if (ctx.done()) return Fail(Errorf("tls handshake: %w", *ctx.err()));
            // The second input buffer comes back as SECBUFFER_EXTRA when the call leaves trailing
            // bytes of `in` unconsumed.
            SecBuffer inBufs[2] = {{static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()},
                                   {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
            SecBuffer outBuf{0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuf};
            DWORD outFlags = 0;
            // The first call passes no context and no input; it creates `context_` and yields the
            // ClientHello. Later calls continue `context_` with the bytes received so far.
            s = InitializeSecurityContextW(&cred_, first ? nullptr : &context_, target.data(), flags, 0, 0,
                                           first ? nullptr : &inDesc, 0, first ? &context_ : nullptr, &outDesc,
                                           &outFlags, &expiry);
            // Marks `context_` as owned only when the first call actually created it.
            if (first && (s == SEC_E_OK || s == SEC_I_CONTINUE_NEEDED)) haveContext_ = true;
            first = false;
            // A partial server message: append another transport read to the same bytes and retry.
            if (s == SEC_E_INCOMPLETE_MESSAGE) {
                if (auto r = readMore(ctx, in); !r) return r;
                continue;
            }
            // The token goes out before the status is judged, so the final flight or an error
            // alert still reaches the server.
            if (outBuf.pvBuffer) {
                std::string token(static_cast<const char*>(outBuf.pvBuffer), outBuf.cbBuffer);
                FreeContextBuffer(outBuf.pvBuffer);
                if (!token.empty()) {
                    if (auto w = transport_->writeAll(ctx, token); !w) return w;
                }
            }
            if (s == SEC_I_INCOMPLETE_CREDENTIALS) {
                // The server asks for a client certificate. We have none: answer
                // once with the credentials we supplied (none, so an empty
                // certificate message); asked again, the server insists.
                if (flags & ISC_REQ_USE_SUPPLIED_CREDS)
                    return Fail("tls handshake: the server requires a client certificate");
                flags |= ISC_REQ_USE_SUPPLIED_CREDS;
            } else if (s != SEC_E_OK && s != SEC_I_CONTINUE_NEEDED) {
                return Fail(Format("tls handshake: %s", secError(s)));
            }
            // Keeps only the unconsumed tail: with 500 bytes in `in` and 120 extra, the first 380
            // are erased. After SEC_I_INCOMPLETE_CREDENTIALS the input is kept whole, so the same
            // bytes are retried with the new flags.
            if (inBufs[1].BufferType == SECBUFFER_EXTRA && inBufs[1].cbBuffer > 0) {
                in.erase(0, in.size() - inBufs[1].cbBuffer);
            } else if (s != SEC_I_INCOMPLETE_CREDENTIALS) {
                in.clear();
            }
            if (s == SEC_E_OK) break;
            // The server still has to send its next flight, and nothing is buffered to offer.
            if (s == SEC_I_CONTINUE_NEEDED && in.empty()) {
                if (auto r = readMore(ctx, in); !r) return r;
            }
        }
        encrypted_ = std::move(in);  // application data that came with the last flight

        PCCERT_CONTEXT peer = nullptr;
        s = QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &peer);
        if (s != SEC_E_OK || !peer) return Fail(Format("tls: no server certificate: %s", secError(s)));
        // Verification happens after the handshake but before any application data is exchanged;
        // on failure the destructor deletes the context.
        Status verified = verifyServerCertificate(peer, target);
        CertFreeCertificateContext(peer);
        if (!verified) return verified;

        // writeAll relies on these sizes to lay out each record's header, data and trailer.
        s = QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
        if (s != SEC_E_OK) return Fail(Format("tls: stream sizes: %s", secError(s)));
        return {};
    }

    // Returns buffered plaintext first, at most n bytes at a time, and otherwise decrypts one
    // record per pass. EOF comes only after the peer's close is seen and all plaintext has been
    // handed out.
    Result<size_t> read(const Context& ctx, char* buf, size_t n) override {
        for (;;) {
            if (!plain_.empty()) {
                size_t take = std::min(n, plain_.size());
                std::memcpy(buf, plain_.data(), take);
                plain_.erase(0, take);
                return take;
            }
            if (closed_) return Fail(ErrEOF());
            if (encrypted_.empty()) {
                if (auto r = readMore(ctx, encrypted_); !r) return Fail(r.error());
            }
            // The record's content type, read before the buffer is decrypted in place.
            const uint8_t recordType = static_cast<uint8_t>(encrypted_[0]);
            // DecryptMessage works in place; the three empty buffers come back as header, data,
            // trailer or extra, all pointing into `encrypted_`.
            SecBuffer bufs[4] = {{static_cast<unsigned long>(encrypted_.size()), SECBUFFER_DATA, encrypted_.data()},
                                 {0, SECBUFFER_EMPTY, nullptr},
                                 {0, SECBUFFER_EMPTY, nullptr},
                                 {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
            SECURITY_STATUS s = DecryptMessage(&context_, &desc, 0, nullptr);
            if (s == SEC_E_INCOMPLETE_MESSAGE) {
                if (auto r = readMore(ctx, encrypted_); !r) return Fail(r.error());
                continue;
            }
            // The peer closed the session; the loop returns any buffered plaintext first and then
            // EOF.
            if (s == SEC_I_CONTEXT_EXPIRED) {
                closed_ = true;
                continue;
            }
            if (s != SEC_E_OK) {
                if (s == SEC_I_RENEGOTIATE) return Fail("tls read: renegotiation is not supported");
                return Fail(Format("tls read: %s", secError(s)));
            }
            std::string extra;
            bool gotData = false;
            // The data buffer points into `encrypted_`, so it is copied into `plain_` before
            // `encrypted_` is replaced.
            for (const SecBuffer& b : bufs) {
                if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
                    plain_.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
                    gotData = true;
                }
                if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
                    // The extra bytes are the tail of `encrypted_`, the start of the next record:
                    // with 1000 buffered and 200 extra, bytes 800 to 999 are kept.
                    extra.assign(encrypted_.data() + encrypted_.size() - b.cbBuffer, b.cbBuffer);
                }
            }
            encrypted_ = std::move(extra);
            // Wine hands the peer's close_notify back as success with no data;
            // an empty application-data record is legal and ends nothing.
            constexpr uint8_t kAlertRecord = 21;
            if (!gotData && recordType == kAlertRecord) closed_ = true;
        }
    }

    // Sends data as records of at most cbMaximumMessage bytes. Each record is built in one string
    // as header, data, trailer and encrypted in place.
    Status writeAll(const Context& ctx, std::string_view data) override {
        while (!data.empty()) {
            size_t chunk = std::min<size_t>(data.size(), sizes_.cbMaximumMessage);
            std::string record(sizes_.cbHeader + chunk + sizes_.cbTrailer, '\0');
            std::memcpy(record.data() + sizes_.cbHeader, data.data(), chunk);
            SecBuffer bufs[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                                 {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
                                 {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + chunk},
                                 {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
            SECURITY_STATUS s = EncryptMessage(&context_, 0, &desc, 0);
            if (s != SEC_E_OK) return Fail(Format("tls write: %s", secError(s)));
            // EncryptMessage may report a shorter trailer than cbTrailer, so only the bytes it
            // produced are sent.
            record.resize(bufs[0].cbBuffer + bufs[1].cbBuffer + bufs[2].cbBuffer);
            if (auto w = transport_->writeAll(ctx, record); !w) return w;
            data.remove_prefix(chunk);
        }
        return {};
    }

    void close() override { transport_->close(); }

private:
    // Appends the result of a single transport read of up to 16 KiB; a transport error or deadline
    // is returned as a failure.
    Status readMore(const Context& ctx, std::string& into) {
        char buf[16384];
        auto n = transport_->read(ctx, buf, sizeof buf);
        if (!n) return Fail(n.error());
        into.append(buf, *n);
        return {};
    }

    std::unique_ptr<Stream> transport_;
    CredHandle cred_{};
    CtxtHandle context_{};
    bool haveCred_ = false;
    bool haveContext_ = false;
    SecPkgContext_StreamSizes sizes_{};
    std::string encrypted_;
    std::string plain_;
    bool closed_ = false;
};

}  // namespace

Result<std::unique_ptr<Stream>> TLSClient(const Context& ctx, std::unique_ptr<Stream> transport,
                                          std::string_view serverName) {
    // If the handshake fails, the stream and any handles it acquired are released when it goes out
    // of scope.
    auto stream = std::make_unique<SChannelStream>(std::move(transport));
    if (auto h = stream->handshake(ctx, serverName); !h) return Fail(h.error());
    return std::unique_ptr<Stream>(std::move(stream));
}

#if OVRIN_DEV_ENDPOINTS
// Decodes in two passes: the first call with no buffer gets the DER size, the second fills `der`.
// The input must carry PEM header lines. A certificate already in the store is replaced, and
// gHaveDevRoots is set only after it has been added.
Status AddDevTrustedRootPEM(std::string_view pem) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
        return Fail(Format("tls: read root certificate: %s", win::ErrorText(GetLastError())));
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                         nullptr, nullptr);
    std::lock_guard lock(gDevRootsMu);
    if (!CertAddEncodedCertificateToStore(devRootStore(), X509_ASN_ENCODING, der.data(), size,
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        return Fail(Format("tls: add root certificate: %s", win::ErrorText(GetLastError())));
    }
    gHaveDevRoots = true;
    return {};
}
#endif

}  // namespace ovrin::net
