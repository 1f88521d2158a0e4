// Time to take an 8 MiB chunked subscription body apart: framing while it
// arrives in 8 KiB reads, then removing the chunked coding.
#include <benchmark/benchmark.h>

#include <cstring>

#include "net/http_message.h"

namespace {

using namespace ovrin;

// Appends the body in pieces of at most chunk bytes. Each piece gets a hex length line, the last
// piece is shorter when chunk does not divide the size, and a zero-size chunk ends the message.
// For example, 8 MiB in 65536-byte chunks gives 128 lines reading "10000".
std::string chunkedMessage(size_t bodySize, size_t chunk) {
    std::string msg = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 32 bytes holds any size_t in hex plus CRLF and the terminator.
    char line[32];
    for (size_t done = 0; done < bodySize; done += chunk) {
        size_t n = std::min(chunk, bodySize - done);
        std::snprintf(line, sizeof line, "%zx\r\n", n);
        msg += line;
        msg.append(n, 'x');
        msg += "\r\n";
    }
    return msg + "0\r\n\r\n";
}

// Hands out a message in reads of at most 8 KiB, as a socket would.
class MemoryStream : public net::Stream {
public:
    explicit MemoryStream(const std::string& data) : data_(data) {}
    Result<size_t> read(const Context&, char* buf, size_t n) override {
        // Once every byte has been handed out, each further read fails with ErrEOF.
        if (pos_ == data_.size()) return Fail(net::ErrEOF());
        // Each read is capped at 8192 bytes even when the caller offers a larger buffer, which is
        // how the framing sees 8 KiB reads.
        size_t take = std::min({n, data_.size() - pos_, size_t{8192}});
        std::memcpy(buf, data_.data() + pos_, take);
        pos_ += take;
        return take;
    }
    Status writeAll(const Context&, std::string_view) override { return {}; }
    void close() override {}

private:
    // Only a reference is held, so the string must outlive the stream; msg is declared before the
    // benchmark loop for this reason.
    const std::string& data_;
    size_t pos_ = 0;
};

void BM_ReadAndDecodeChunked8MiB(benchmark::State& state) {
    const std::string msg = chunkedMessage(8388608, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Recreated each iteration so every pass starts reading at offset zero.
        MemoryStream stream(msg);
        auto whole = net::readDirectHTTPMessage(stream, Context::Background(), 8454144 + msg.size());
        auto resp = net::parseDirectHTTPResponse(*whole, 8388608);
        // The body must decode to exactly 8 MiB; anything else marks the run as errored.
        if (!resp || resp->body.size() != 8388608) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(resp);
    }
    // Bytes are counted on the framed message, so smaller chunks add framing overhead to the bytes
    // counted per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_ReadAndDecodeChunked8MiB)->Arg(256)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// Parses from memory with no stream, so comparing it with the previous benchmark separates the
// cost of framing from the cost of decoding.
void BM_DecodeChunked8MiB(benchmark::State& state) {
    const std::string msg = chunkedMessage(8388608, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto resp = net::parseDirectHTTPResponse(msg, 8388608);
        benchmark::DoNotOptimize(resp);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_DecodeChunked8MiB)->Arg(256)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
