// The reader behind the picture decoders: a bit matrix of any size and
// content (first two bytes: width and height), then the single- and
// multi-code readers and the module grid reader on a square grid.
#include <cstddef>
#include <cstdint>

#include "qr/qr_decode.h"
#include "qr/reader/symbol_decoder.h"

using ovrin::qr::BitMatrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int width = data[0] + 1, height = data[1] + 1;
    data += 2;
    size -= 2;
    BitMatrix bits(width, height);
    // One input bit per module, rows in order; missing bits are light.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            size_t i = size_t(y) * size_t(width) + size_t(x);
            if (i / 8 < size) bits.set(x, y, (data[i / 8] >> (i % 8)) & 1);
        }
    (void)ovrin::qr::decodeQRBitmap(bits);
    (void)ovrin::qr::decodeQRBitmapMulti(bits);
    // The grid reader takes the dimension from the grid itself.
    int dimension = width < height ? width : height;
    BitMatrix grid(dimension, dimension);
    for (int y = 0; y < dimension; ++y)
        for (int x = 0; x < dimension; ++x) grid.set(x, y, bits.get(x, y));
    (void)ovrin::qr::decodeSymbol(grid);
    return 0;
}
