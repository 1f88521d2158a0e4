// The Media Foundation camera: a capture thread owns every COM object and
// keeps the newest converted frame for Frame(). The Media Foundation
// functions themselves are found at run time (media_foundation_win32.cpp).
#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "qr/camera.h"
#include "qr/frame_convert.h"
#include "qr/media_foundation_win32.h"

namespace ovrin::qr {

namespace {

// Windows SDK values, spelt out so the code does not depend on which of
// them a header version defines.
constexpr ULONG kMFVersion = 0x00020070;
constexpr DWORD kMFStartupNoSocket = 1;
constexpr DWORD kAllStreams = 0xFFFFFFFE;
constexpr DWORD kFirstVideoStream = 0xFFFFFFFC;
constexpr DWORD kEndOfStream = 0x2;
constexpr HRESULT kChangedMode = HRESULT(0x80010106);
constexpr GUID kSourceType = {0xC60AC5FE, 0x252A, 0x478F, {0xA0, 0xEF, 0xBC, 0x8F, 0xA5, 0xF7, 0xCA, 0xD3}};
constexpr GUID kSourceTypeVidcap = {0x8AC3587A, 0x4AE7, 0x42D8, {0x99, 0xE0, 0x0A, 0x60, 0x13, 0xEE, 0xF9, 0x0F}};
constexpr GUID kEnableVideoProcessing = {0xFB394F3D, 0xCCF1, 0x42EE, {0xBB, 0xB3, 0xF9, 0xB8, 0x45, 0xD5, 0x68, 0x1D}};
constexpr GUID kMajorType = {0x48EBA18E, 0xF8C9, 0x4687, {0xBF, 0x11, 0x0A, 0x74, 0xC9, 0xF9, 0x6A, 0x8F}};
constexpr GUID kMediaTypeVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtype = {0xF7E34C9A, 0x42E8, 0x4714, {0xB7, 0x4B, 0xCB, 0x29, 0xD7, 0x2C, 0x35, 0xE5}};
constexpr GUID kFrameSize = {0x1652C33D, 0xD6B2, 0x4012, {0xB8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xA3, 0x7D}};
constexpr GUID kDefaultStride = {0x644B4E48, 0x1E02, 0x4516, {0xB0, 0xEB, 0xC0, 0x1C, 0xA9, 0xD4, 0x9A, 0xC6}};
constexpr GUID kFormatRGB32 = {0x00000016, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kFormatNV12 = {0x3231564E, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kIIDMediaSource = {0x279A808D, 0xAEC7, 0x40C8, {0x9C, 0x6B, 0xA6, 0xB4, 0x92, 0xC7, 0x8A, 0x66}};

// A code that mfMapHR treats as success still yields ErrCameraCapture, so callers always have an
// error to fail with.
Error mapped(HRESULT hr) {
    std::optional<Error> e = mfMapHR(uint32_t(hr));
    return e ? *e : ErrCameraCapture();
}

template <class T>
void release(T*& p) {
    // The pointer is cleared after release, so a second release or a later check sees null.
    if (p) p->Release();
    p = nullptr;
}

// The COM objects of one open device, used only on the capture thread.
struct Reader {
    const MFFunctions* mf = nullptr;
    IMFMediaSource* source = nullptr;
    IMFSourceReader* reader = nullptr;

    void close() {
        // The reader goes first, then the source is shut down and released. Media Foundation and
        // COM end last, the reverse of the order in which mfOpenReader started them.
        release(reader);
        if (source) source->Shutdown();
        release(source);
        mf->shutdown();
        CoUninitialize();
    }
};

void shutDown(const MFFunctions& mf) {
    mf.shutdown();
    CoUninitialize();
}

bool chooseType(const MFFunctions& mf, IMFSourceReader* reader) {
    struct Try {
        const GUID* format;
        bool sized;
    };
    // The tries run in this order: RGB32 at 640x480, RGB32 unsized, NV12 at 640x480, NV12 unsized.
    // The first type the reader accepts wins, and each try's media type is released whatever the
    // result.
    for (Try t : {Try{&kFormatRGB32, true}, Try{&kFormatRGB32, false}, Try{&kFormatNV12, true}, Try{&kFormatNV12, false}}) {
        IMFMediaType* type = nullptr;
        if (FAILED(mf.createMediaType(&type))) continue;
        type->SetGUID(kMajorType, kMediaTypeVideo);
        type->SetGUID(kSubtype, *t.format);
        // The frame size packs the width in the high 32 bits and the height in the low 32 bits.
        if (t.sized) type->SetUINT64(kFrameSize, (UINT64(640) << 32) | 480);
        HRESULT hr = reader->SetCurrentMediaType(kFirstVideoStream, nullptr, type);
        release(type);
        if (SUCCEEDED(hr)) return true;
    }
    return false;
}

Result<Reader> mfOpenReader(const MFFunctions& mf) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A thread already set up in the other COM mode is accepted instead of failing the open.
    if (FAILED(hr) && hr != kChangedMode) return Fail(mapped(hr));
    hr = mf.startup(kMFVersion, kMFStartupNoSocket);
    if (FAILED(hr)) {
        CoUninitialize();
        return Fail(mapped(hr));
    }
    IMFAttributes* attrs = nullptr;
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    hr = mf.createAttributes(&attrs, 1);
    if (SUCCEEDED(hr)) hr = attrs->SetGUID(kSourceType, kSourceTypeVidcap);
    // Each step runs only if the one before succeeded. attrs is released on every path, and
    // release ignores null.
    if (SUCCEEDED(hr)) hr = mf.enumDeviceSources(attrs, &devices, &count);
    release(attrs);
    if (FAILED(hr)) {
        shutDown(mf);
        return Fail(mapped(hr));
    }
    if (count == 0) {
        CoTaskMemFree(devices);
        shutDown(mf);
        return Fail(ErrNoCamera());
    }
    Reader r{.mf = &mf};
    // Only the first device is activated. Every enumerated activation object is released and the
    // array is freed whether the activation worked or not.
    hr = devices[0]->ActivateObject(kIIDMediaSource, reinterpret_cast<void**>(&r.source));
    for (UINT32 i = 0; i < count; ++i) devices[i]->Release();
    CoTaskMemFree(devices);
    if (FAILED(hr)) {
        shutDown(mf);
        return Fail(mapped(hr));
    }
    hr = mf.createAttributes(&attrs, 1);
    if (SUCCEEDED(hr)) hr = attrs->SetUINT32(kEnableVideoProcessing, 1);
    if (SUCCEEDED(hr)) hr = mf.createSourceReaderFromMediaSource(r.source, attrs, &r.reader);
    release(attrs);
    if (FAILED(hr)) {
        // No Reader::close here, because the reader was never created; the source is shut down by
        // hand.
        r.source->Shutdown();
        release(r.source);
        shutDown(mf);
        return Fail(mapped(hr));
    }
    // All streams are deselected before the first video stream is selected, so ReadSample delivers
    // only video.
    r.reader->SetStreamSelection(kAllStreams, FALSE);
    r.reader->SetStreamSelection(kFirstVideoStream, TRUE);
    if (!chooseType(mf, r.reader)) {
        r.close();
        return Fail(ErrCameraCapture());
    }
    return r;
}

std::optional<Image> mfDecodeLocked(IMFSourceReader* reader, const uint8_t* data, DWORD size) {
    IMFMediaType* type = nullptr;
    if (FAILED(reader->GetCurrentMediaType(kFirstVideoStream, &type)) || !type) return std::nullopt;
    UINT64 frameSize = 0;
    UINT32 strideBits = 0;
    GUID subtype{};
    type->GetUINT64(kFrameSize, &frameSize);
    bool haveStride = SUCCEEDED(type->GetUINT32(kDefaultStride, &strideBits));
    type->GetGUID(kSubtype, &subtype);
    release(type);
    int width = int(frameSize >> 32), height = int(frameSize & 0xFFFFFFFF);
    if (width <= 0 || height <= 0) return std::nullopt;
    bool rgb32 = IsEqualGUID(subtype, kFormatRGB32);
    // The default stride is a signed value stored as UINT32, so it is reinterpreted as int32. When
    // it is missing or 0, it becomes 4 bytes a pixel for RGB32 and 1 for NV12.
    int stride = haveStride ? int(int32_t(strideBits)) : 0;
    if (stride == 0) stride = rgb32 ? width * 4 : width;
    // Any subtype other than RGB32 is decoded as NV12, the only other type chooseType sets.
    std::optional<Image> frame =
        rgb32 ? convertRGB32(data, size, width, height, stride) : convertNV12(data, size, width, height, stride);
    if (!frame) return std::nullopt;
    return shrinkNRGBA(std::move(*frame));
}

// One read: a frame, nothing (a gap), or the error that ends the camera.
Result<std::optional<Image>> mfReadFrame(IMFSourceReader* reader) {
    DWORD stream = 0, flags = 0;
    LONGLONG timestamp = 0;
    IMFSample* sample = nullptr;
    HRESULT hr = reader->ReadSample(kFirstVideoStream, 0, &stream, &flags, &timestamp, &sample);
    if (FAILED(hr)) return Fail(mapped(hr));
    if (flags & kEndOfStream) {
        release(sample);
        return Fail(ErrCameraClosed());
    }
    // A successful read without a sample is a gap, not an error; the capture loop simply reads
    // again.
    if (!sample) return std::optional<Image>();
    IMFMediaBuffer* buffer = nullptr;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || FAILED(buffer->Lock(&data, nullptr, &length))) {
        release(buffer);
        release(sample);
        return Fail(ErrCameraCapture());
    }
    // data points into the locked buffer, so decoding must finish before the unlock.
    std::optional<Image> frame = mfDecodeLocked(reader, data, length);
    buffer->Unlock();
    release(buffer);
    release(sample);
    return frame;
}

class MFCamera : public CameraImpl {
public:
    explicit MFCamera(const MFFunctions& mf) : mf_(mf) {}

    // start blocks until run reports the open through the promise; on failure it joins the thread,
    // which has already returned. run must not touch the promise after setting it, because it
    // lives on start's stack.
    Status start() {
        std::promise<Status> opened;
        std::future<Status> result = opened.get_future();
        thread_ = std::thread([this, &opened] { run(opened); });
        Status s = result.get();
        if (!s) {
            thread_.join();
            return s;
        }
        return {};
    }

    ~MFCamera() override {
        Close();
    }

    Result<Image> Frame(const Context& ctx) override {
        // Context cancellation wakes the waiters; deadlines are noticed by
        // the bounded waits below.
        uint64_t id = ctx.onCancel([this] {
            std::lock_guard lock(mu_);
            cond_.notify_all();
        });
        Result<Image> result = takeFrame(ctx);
        // Outside the lock: the callback itself takes it.
        ctx.removeCallback(id);
        return result;
    }

    // Both flags stop the capture loop and make a waiting Frame return. The join waits until the
    // thread has released the device, and a later Close finds the thread no longer joinable.
    void Close() override {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            stop_ = true;
            cond_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    Result<Image> takeFrame(const Context& ctx) {
        std::unique_lock lock(mu_);
        // Only cancellation sends a notification, so the 50 ms wait steps are what let a deadline
        // be noticed. An error takes priority over a pending frame.
        while (!latest_ && !err_ && !closed_) {
            if (ctx.done()) return Fail(*ctx.err());
            cond_.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (err_) return Fail(*err_);
        if (latest_) {
            // The frame is moved out and latest_ is cleared, so each frame reaches at most one
            // caller.
            Image frame = std::move(*latest_);
            latest_.reset();
            return frame;
        }
        return Fail(ErrCameraClosed());
    }

    void run(std::promise<Status>& opened) {
        Result<Reader> r = mfOpenReader(mf_);
        if (!r) {
            opened.set_value(Fail(r.error()));
            return;
        }
        opened.set_value({});
        // From here this copy of the Reader is the one that releases the COM objects, through
        // close at the end.
        Reader reader = *r;
        for (;;) {
            {
                std::lock_guard lock(mu_);
                if (stop_ || closed_) break;
            }
            // ReadSample runs outside the lock so Frame and Close are not blocked during it. Close
            // may arrive meanwhile, hence the second check of closed_ after the read.
            Result<std::optional<Image>> frame = mfReadFrame(reader.reader);
            std::lock_guard lock(mu_);
            if (!frame) {
                fail(frame.error());
                break;
            }
            if (closed_) break;
            if (*frame) {
                // A newer frame replaces one not yet taken, so Frame always gets the newest.
                latest_ = std::move(**frame);
                cond_.notify_one();
            }
        }
        reader.close();
    }

    // Under mu_.
    void fail(const Error& e) {
        // Setting closed_ together with err_ stops both the capture loop and any waiting
        // takeFrame.
        err_ = e;
        closed_ = true;
        cond_.notify_all();
    }

    // Reader keeps a pointer to this copy, which lives as long as the camera, not as long as the
    // caller's optional.
    const MFFunctions mf_;
    std::mutex mu_;
    std::condition_variable cond_;
    std::optional<Image> latest_;
    std::optional<Error> err_;
    bool closed_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<CameraImpl>> openMFCamera(const std::optional<MFFunctions>& mf) {
    // Without Media Foundation functions there is no camera, the same error as an empty device
    // list.
    if (!mf) return Fail(ErrNoCamera());
    auto camera = std::make_unique<MFCamera>(*mf);
    // start returns only after the capture thread has opened the device or failed to.
    if (Status s = camera->start(); !s) return Fail(s.error());
    return std::unique_ptr<CameraImpl>(std::move(camera));
}

Result<std::unique_ptr<CameraImpl>> openDefaultCamera() { return openMFCamera(systemMFFunctions()); }

}  // namespace ovrin::qr
