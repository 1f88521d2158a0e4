// The Media Foundation functions the camera calls, found at run time: Windows
// 7 N and KN without the Media Feature Pack have no mfplat.dll, mf.dll or
// mfreadwrite.dll, and an exe that imported them would not start there.
#pragma once

#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "qr/camera.h"

namespace ovrin::qr {

struct MFFunctions {
    HRESULT(WINAPI* startup)(ULONG version, DWORD flags);
    HRESULT(WINAPI* shutdown)();
    HRESULT(WINAPI* createAttributes)(IMFAttributes** attributes, UINT32 size);
    HRESULT(WINAPI* createMediaType)(IMFMediaType** type);
    HRESULT(WINAPI* enumDeviceSources)(IMFAttributes* attributes, IMFActivate*** devices, UINT32* count);
    HRESULT(WINAPI* createSourceReaderFromMediaSource)(IMFMediaSource* source, IMFAttributes* attributes,
                                                       IMFSourceReader** reader);
};

// Finds one exported function of a DLL by name; nullptr when the DLL or the
// function is missing.
using MFResolver = std::function<FARPROC(const wchar_t* dll, const char* name)>;

// Every function through `resolve`; nothing when any one is missing.
std::optional<MFFunctions> loadMFFunctions(const MFResolver& resolve);

// The functions of the system's own DLLs (loaded from System32 only, once,
// and kept for the life of the process), or nothing without Media Foundation.
const std::optional<MFFunctions>& systemMFFunctions();

// Opens the first video capture device with `mf`; "no camera" without it.
Result<std::unique_ptr<CameraImpl>> openMFCamera(const std::optional<MFFunctions>& mf);

}  // namespace ovrin::qr
