// Whether a picture's size can be computed at all. Coordinates near the largest double are finite,
// yet the difference of two of them, a length or a sum of lengths is not: every step that measures
// or fits the picture would then work with infinities and NaNs. The importers and the engine
// refuse such a picture with kNonFiniteSizeText.
#pragma once

class LPic;

inline constexpr const char *kNonFiniteSizeText =
    "The drawing's coordinates are too large: its size is not a finite number!";

// Every coordinate of the picture is finite, and so is its extent on every axis.
bool PictureSizeFinite(const LPic &picture);
