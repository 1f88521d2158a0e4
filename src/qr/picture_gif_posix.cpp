// The first frame of a GIF through giflib, drawn on the logical screen
// (transparent where the frame leaves it empty). Only the records up to the
// first image are read: an animation's later frames cost nothing.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "qr/picture_codecs.h"

namespace ovrin::qr {

namespace {

struct MemoryFile {
    std::string_view data;
    size_t pos = 0;
};

int readMemory(GifFileType* gif, GifByteType* buf, int len) {
    auto* f = static_cast<MemoryFile*>(gif->UserData);
    size_t n = std::min(size_t(std::max(len, 0)), f->data.size() - f->pos);
    std::memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    return int(n);
}

void closeGif(GifFileType* gif) {
    int error = 0;
    DGifCloseFile(gif, &error);
}

// Skips extensions up to the first image descriptor; the transparent colour
// of the graphic control block before it, or -1.
bool seekFirstImage(GifFileType* gif, int& transparent) {
    transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) != GIF_ERROR;
        if (type != EXTENSION_RECORD_TYPE) return false;  // the end, or junk
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
        GraphicsControlBlock gcb;
        if (code == GRAPHICS_EXT_FUNC_CODE && block && DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
            transparent = gcb.TransparentColor;
        while (block)
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
}

}  // namespace

std::optional<Image> decodeGIF(std::string_view data) {
    MemoryFile file{data};
    int error = 0;
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&file, readMemory, &error), closeGif);
    if (!gif) return std::nullopt;
    long long screenW = gif->SWidth, screenH = gif->SHeight;
    if (screenW <= 0 || screenH <= 0 || screenW * screenH > kMaxImagePixels) return std::nullopt;
    int transparent = NO_TRANSPARENT_COLOR;
    if (!seekFirstImage(gif.get(), transparent)) return std::nullopt;
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colors || frame.Width <= 0 || frame.Height <= 0 || (long long)frame.Width * frame.Height > kMaxImagePixels)
        return std::nullopt;

    Image image(static_cast<int>(screenW), static_cast<int>(screenH));
    std::vector<GifPixelType> line(size_t(frame.Width));
    auto drawRow = [&](int y) {
        int sy = frame.Top + y;
        if (sy < 0 || sy >= image.height) return;
        for (int x = 0; x < frame.Width; ++x) {
            int sx = frame.Left + x, index = line[size_t(x)];
            if (sx < 0 || sx >= image.width || index == transparent || index >= colors->ColorCount) continue;
            const GifColorType& c = colors->Colors[index];
            uint8_t* p = image.pixel(sx, sy);
            p[0] = c.Red;
            p[1] = c.Green;
            p[2] = c.Blue;
            p[3] = 255;
        }
    };
    // Interlaced rows come in four passes: every 8th from 0, every 8th from
    // 4, every 4th from 2, every 2nd from 1.
    static constexpr int kPassStart[] = {0, 4, 2, 1}, kPassStep[] = {8, 8, 4, 2};
    int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        int start = frame.Interlace ? kPassStart[pass] : 0, step = frame.Interlace ? kPassStep[pass] : 1;
        for (int y = start; y < frame.Height; y += step) {
            if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return std::nullopt;
            drawRow(y);
        }
    }
    return image;
}

}  // namespace ovrin::qr
