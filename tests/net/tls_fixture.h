// The loopback HTTPS servers that tls_server.py starts as a ctest fixture:
// their ports and the test CA. Tests that use it fail (not skip) when run
// without the fixture.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace ovrin::testing {

struct TLSFixture {
    bool ok = false;
    uint16_t trustedPort = 0;
    uint16_t untrustedPort = 0;
    uint16_t optionalClientCertPort = 0;  // asks for a client certificate
    uint16_t requiredClientCertPort = 0;  // insists on one
    std::string caPEM;
};

inline std::string fixturePath(const std::string& name) {
    std::string path = std::string(OVRIN_TLS_FIXTURE_DIR) + "/" + name;
#ifdef _WIN32
    // Wine shows the Linux file system as drive Z:.
    path = "Z:" + path;
#endif
    return path;
}

inline TLSFixture LoadTLSFixture() {
    TLSFixture f;
    std::ifstream info(fixturePath("info.txt"));
    std::ifstream ca(fixturePath("ca.pem"), std::ios::binary);
    if (!(info >> f.trustedPort >> f.untrustedPort >> f.optionalClientCertPort >> f.requiredClientCertPort) || !ca)
        return f;
    std::stringstream pem;
    pem << ca.rdbuf();
    f.caPEM = pem.str();
    f.ok = true;
    return f;
}

}  // namespace ovrin::testing
