// Only Windows has the clipboard formats we read.
#include "qr/clipboard.h"

namespace ovrin::qr {

Result<Image> clipboardImage() { return Fail(ErrNoClipboardImage()); }

}  // namespace ovrin::qr
