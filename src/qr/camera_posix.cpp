// Without Media Foundation there is no camera to open.
#include "qr/camera.h"

namespace ovrin::qr {

Result<std::unique_ptr<CameraImpl>> openDefaultCamera() { return Fail(ErrNoCamera()); }

}  // namespace ovrin::qr
