// The adapters as GetAdaptersAddresses lists them, in the system's order.
#include <winsock2.h>
#include <iphlpapi.h>

#include <vector>

#include "ui/window_lifecycle.h"

namespace ovrin::ui {

// The first call uses a 16 KiB buffer. On ERROR_BUFFER_OVERFLOW, GetAdaptersAddresses writes the
// size it needs into `size`, and the loop resizes and tries again, three calls at most. Any other
// error, or an overflow on the third call, gives an empty list.
std::vector<NetworkInterface> listNetworkInterfaces() {
    std::vector<NetworkInterface> out;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                  &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        NetworkInterface nic;
        // The hardware address takes PhysicalAddressLength bytes, which may be 0 for adapters
        // without one.
        nic.hardwareAddress.assign(a->PhysicalAddress, a->PhysicalAddress + a->PhysicalAddressLength);
        nic.up = a->OperStatus == IfOperStatusUp;
        nic.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        out.push_back(std::move(nic));
    }
    return out;
}

}  // namespace ovrin::ui
