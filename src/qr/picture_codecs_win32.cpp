// Every picture format through the Windows Imaging Component, the system's
// own decoders, which Windows updates keep fixed. Windows 7 (and Wine) have
// no WebP decoder, so there a WebP picture fails to decode.
#include <windows.h>
#include <wincodec.h>

#include <cstring>

#include "qr/image_decode.h"
#include "qr/picture_codecs.h"

namespace ovrin::qr {

namespace {

template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// COM for the calling thread for as long as the decode runs.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    // A thread already in another apartment can still use WIC.
    bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT hr_;
};

std::optional<Image> decodeWithWIC(std::string_view data) {
    if (data.empty() || data.size() > kMaxImageBytes) return std::nullopt;
    ComScope com;
    if (!com.usable()) return std::nullopt;
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.out()))))
        return std::nullopt;
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.out()))) return std::nullopt;
    // The stream only borrows the bytes; they outlive it here.
    auto bytes = reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
    if (FAILED(stream->InitializeFromMemory(bytes, DWORD(data.size())))) return std::nullopt;
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())))
        return std::nullopt;
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.out()))) return std::nullopt;
    ComPtr<IWICBitmapSource> converted;
    if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.p, converted.out()))) return std::nullopt;
    UINT w = 0, h = 0;
    if (FAILED(converted->GetSize(&w, &h)) || w == 0 || h == 0 || (long long)w * h > kMaxImagePixels)
        return std::nullopt;
    Image image(static_cast<int>(w), static_cast<int>(h));
    if (FAILED(converted->CopyPixels(nullptr, w * 4, UINT(image.rgba.size()), image.rgba.data())))
        return std::nullopt;
    for (size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
    return image;
}

}  // namespace

// WIC recognises the format from the data itself, as detectPictureFormat did.
std::optional<Image> decodePicture(PictureFormat, std::string_view data) { return decodeWithWIC(data); }

}  // namespace ovrin::qr
