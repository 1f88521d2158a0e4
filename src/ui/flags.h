// Country flags for node names: a flag emoji or a two-letter code in the
// name picks a PNG named after the two regional indicator code points.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ui/image.h"

namespace ovrin::ui {

// "1f1ef-1f1f5.png" for the last flag emoji pair in the text, else "".
std::string extractFlagEmojiPNGFilename(std::string_view text);
// The last two-letter ASCII match of the last word that has one, upper-cased.
std::string extractCountryCode(std::string_view text);
// "US" -> "1f1fa-1f1f8.png"; anything but two bytes gives "".
std::string codeToPNGFilename(std::string_view code);

class FlagProvider {
public:
    // width/height are the flag box in pixels; 0 or less falls back to 36 x 26.
    FlagProvider(std::string diskDir, int width, int height);

    // The flag for a node name, scaled into the box, or nullptr.
    std::shared_ptr<const Image> BitmapForNode(std::string_view tag);
    void Dispose();

    int width() const { return width_; }
    int height() const { return height_; }

    // Reads and decodes one flag file: compiled-in first, then diskDir.
    Result<Image> loadFlagFile(const std::string& fileName) const;

private:
    std::shared_ptr<const Image> load(const std::string& key, const std::string& fileName);

    std::string diskDir_;
    int width_;
    int height_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<const Image>> cache_;
};

}  // namespace ovrin::ui
