// A resolver network for tests: real UDP exchanges (with loopback servers)
// and a table in place of the system resolver, so no test lookup can leave
// the machine.
#pragma once

#include <map>
#include <mutex>

#include "dns/node_resolver.h"

namespace ovrin::testing {

class TableLocalNetwork : public dns::NodeDNSNetwork {
public:
    Result<std::vector<std::string>> Exchange(const Context& ctx, std::string_view network, std::string_view server,
                                              std::string_view host) override {
        return direct_.Exchange(ctx, network, server, host);
    }
    Result<std::vector<std::string>> Local(const Context&, std::string_view host) override {
        std::lock_guard lock(mu_);
        auto it = table_.find(std::string(host));
        if (it == table_.end()) return Fail("no such host");
        return std::vector<std::string>{it->second};
    }
    void setLocal(std::string host, std::string ip) {
        std::lock_guard lock(mu_);
        table_[host] = ip;
    }

private:
    dns::DirectNodeDNSNetwork direct_;
    std::mutex mu_;
    std::map<std::string, std::string> table_;
};

}  // namespace ovrin::testing
