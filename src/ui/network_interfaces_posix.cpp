// The interfaces as getifaddrs lists them; the link-layer entries carry the
// hardware addresses.
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include "ui/window_lifecycle.h"

namespace ovrin::ui {

std::vector<NetworkInterface> listNetworkInterfaces() {
    std::vector<NetworkInterface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
        auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        NetworkInterface nic;
        nic.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + ll->sll_halen);
        // An all-zero address is no hardware address (loopback, tunnels).
        bool zero = true;
        for (unsigned char b : nic.hardwareAddress) zero = zero && b == 0;
        if (zero) nic.hardwareAddress.clear();
        nic.up = (a->ifa_flags & IFF_UP) != 0;
        nic.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        out.push_back(std::move(nic));
    }
    freeifaddrs(list);
    return out;
}

}  // namespace ovrin::ui
