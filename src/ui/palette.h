// The shell's colours. Every painted widget takes its colours from here;
// roles that share a value stay separate names so they can drift apart.
#pragma once

#include <cstdint>

namespace ovrin::ui {

struct Color {
    uint8_t r = 0, g = 0, b = 0;
    constexpr bool operator==(const Color&) const = default;
};

inline constexpr Color colorWindowBackground{250, 250, 252};
inline constexpr Color colorAccent{0, 122, 255};
inline constexpr Color colorAccentPressed{0, 84, 200};
inline constexpr Color colorHoverFill{190, 210, 235};
inline constexpr Color colorPressedFill{165, 192, 228};
inline constexpr Color colorSoftAccentFill{230, 242, 255};
inline constexpr Color colorControlFill{242, 242, 244};
inline constexpr Color colorDivider{230, 230, 232};
inline constexpr Color colorDisabled{140, 140, 148};
inline constexpr Color colorSecondaryText{110, 110, 115};
inline constexpr Color colorOnAccent{255, 255, 255};
inline constexpr Color colorConnected{52, 199, 89};
inline constexpr Color colorCheckmark{52, 199, 89};
inline constexpr Color colorLatencyGood{52, 199, 89};
inline constexpr Color colorDanger{255, 59, 48};
inline constexpr Color colorDangerStrong{230, 56, 54};
inline constexpr Color colorExpireSoon{142, 36, 170};
inline constexpr Color colorExpireNear{250, 168, 38};
inline constexpr Color colorSuccessText{24, 138, 58};
inline constexpr Color colorRefreshDisc{232, 232, 238};
inline constexpr Color colorRefreshDiscHover{220, 220, 228};
inline constexpr Color colorRefreshDiscPressed{200, 200, 210};
inline constexpr Color colorRefreshGlyph{30, 30, 33};
inline constexpr Color colorSelectionFill{200, 228, 252};
inline constexpr Color colorBlack{0, 0, 0};

// The hover shade of an accent fill: every component below 238 is raised
// by 18, the others become 255.
constexpr Color lightenForHover(Color c) {
    auto up = [](uint8_t v) -> uint8_t { return v < 238 ? static_cast<uint8_t>(v + 18) : 255; };
    return Color{up(c.r), up(c.g), up(c.b)};
}

}  // namespace ovrin::ui
