#include "net/endpoints.h"

#include <mutex>

namespace ovrin::net {
namespace {

#if OVRIN_DEV_ENDPOINTS
std::mutex gMu;
PublicEndpoints& current() {
    // Never destroyed: a lookup still running at exit reads it.
    static PublicEndpoints* endpoints = new PublicEndpoints;
    return *endpoints;
}
#endif

}  // namespace

PublicEndpoints Endpoints() {
#if OVRIN_DEV_ENDPOINTS
    std::lock_guard lock(gMu);
    return current();
#else
    return PublicEndpoints{};
#endif
}

#if OVRIN_DEV_ENDPOINTS
void SetDevEndpoints(const PublicEndpoints& endpoints) {
    std::lock_guard lock(gMu);
    current() = endpoints;
}
#endif

}  // namespace ovrin::net
